/* The program at the end of every measured chain. It has no C library and no start-up code:
   its entry point ends the process at once with status 0, so whatever a chain costs beyond
   starting this program is the cost of the programs in front of it. */

void _start(void) {
    __asm__ volatile(
        "mov $231, %eax\n\t" /* exit_group */
        "xor %edi, %edi\n\t"
        "syscall");
    __builtin_unreachable();
}
