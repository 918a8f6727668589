/* SPDX-License-Identifier: MIT */
/* ARM semihosting: the debugger or emulator serves these requests made with bkpt 0xAB. */
#ifndef SEMIHOSTING_H
#define SEMIHOSTING_H

/* Writes a NUL-terminated string to the host's console. */
void semihosting_write0(const char* text);

/* Ends the run; `failed` reports a run-time error, so qemu exits with status 1, not 0. */
void semihosting_exit(int failed) __attribute__((noreturn));

#endif
