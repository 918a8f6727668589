/* SPDX-License-Identifier: MIT */
/* Vector table and reset handler: set up .data and .bss, then run main(). */
#include <stdint.h>

#include "semihosting.h"

/* From firmware.ld. */
extern uint32_t data_start[], data_end[], data_load[], bss_start[], bss_end[];
extern uint32_t stack_top[];

void reset_handler(void);
int main(void);

/* A fault ends the run at once, instead of leaving the test to its timeout. */
static void fault_handler(void) {
    semihosting_write0("FAULT\n");
    semihosting_exit(1);
}

/* The stack pointer the core starts with, then its exceptions; no device interrupt is used. */
struct vector_table {
    const void* initial_stack;
    void (*exceptions[15])(void);
};

__attribute__((section(".vectors"), used)) static const struct vector_table vectors = {
    stack_top,
    {reset_handler, fault_handler, fault_handler, fault_handler, fault_handler, fault_handler, 0, 0,
     0, 0, fault_handler, fault_handler, 0, fault_handler, fault_handler},
};

void reset_handler(void) {
    uint32_t* to = data_start;
    const uint32_t* from = data_load;
    while (to < data_end) {
        *to++ = *from++;
    }
    for (to = bss_start; to < bss_end; ++to) {
        *to = 0;
    }
    semihosting_exit(main() != 0);
}
