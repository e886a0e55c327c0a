/* Writes to address 0: the kernel reports the fault and kills the program
 * with SIGSEGV. */
int main(void)
{
	*(volatile int *)0 = 1;
	return 0;
}
