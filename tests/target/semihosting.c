/* SPDX-License-Identifier: MIT */
#include "semihosting.h"

#include <stdint.h>

/* Both public functions funnel into one trap that hands the host an operation number and a single
   argument. */
enum {
    SYS_WRITE0 = 0x04,
    SYS_EXIT = 0x18,
    ADP_STOPPED_RUN_TIME_ERROR = 0x20023,
    ADP_STOPPED_APPLICATION_EXIT = 0x20026
};

static uint32_t semihosting_call(uint32_t operation, const void* argument) {
    register uint32_t r0 __asm__("r0") = operation;
    register const void* r1 __asm__("r1") = argument;
    /* r0 is read and written because the host's result replaces the operation number; the memory
       clobber forces pending stores out before the host reads the string. */
    __asm__ volatile("bkpt 0xAB" : "+r"(r0) : "r"(r1) : "memory");
    return r0;
}

void semihosting_write0(const char* text) {
    semihosting_call(SYS_WRITE0, text);
}

void semihosting_exit(int failed) {
    /* On 32-bit ARM the reason code itself is the argument. */
    semihosting_call(SYS_EXIT, (const void*)(uintptr_t)(failed ? ADP_STOPPED_RUN_TIME_ERROR
                                                               : ADP_STOPPED_APPLICATION_EXIT));
    /* Keeps the noreturn promise if the host resumes the core after the exit request. */
    for (;;) {
    }
}
