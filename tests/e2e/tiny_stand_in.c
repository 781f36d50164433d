/* Stands in for quarn and the compilers where even the probe would not start: one page of code
 * without a C library that exits with status 42 at once, so that an address-space limit small
 * enough to fail a shim's allocations still lets the hand-off complete, and the traced run
 * shows which file the shim handed off to. */
void _start(void) {
    __asm__ volatile("mov $60, %eax\n\tmov $42, %edi\n\tsyscall");
}
