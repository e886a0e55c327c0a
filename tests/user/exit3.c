/* An /init that ends at once with status 3: PID 1 must not exit. */
int main(void)
{
	return 3;
}
