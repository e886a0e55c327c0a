/* Started with a NULL argv: the system supplies argc 1 and argv[0] "". */
int main(int argc, char **argv)
{
	return !(argc == 1 && argv[0] && argv[0][0] == '\0' && argv[1] == 0);
}
