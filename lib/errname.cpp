/*
 * Error numbers by name. Where two names share a number (EAGAIN and
 * EWOULDBLOCK, EOPNOTSUPP and ENOTSUP) the table holds the one that is
 * printed.
 */
#include <vorix/errname.h>
#include <vorix/compiler.h>

namespace {

const char *const names_0[] = {
	nullptr, /* 0 */
	"-EPERM", /* 1 */
	"-ENOENT", /* 2 */
	"-ESRCH", /* 3 */
	"-EINTR", /* 4 */
	"-EIO", /* 5 */
	"-ENXIO", /* 6 */
	"-E2BIG", /* 7 */
	"-ENOEXEC", /* 8 */
	"-EBADF", /* 9 */
	"-ECHILD", /* 10 */
	"-EAGAIN", /* 11 */
	"-ENOMEM", /* 12 */
	"-EACCES", /* 13 */
	"-EFAULT", /* 14 */
	"-ENOTBLK", /* 15 */
	"-EBUSY", /* 16 */
	"-EEXIST", /* 17 */
	"-EXDEV", /* 18 */
	"-ENODEV", /* 19 */
	"-ENOTDIR", /* 20 */
	"-EISDIR", /* 21 */
	"-EINVAL", /* 22 */
	"-ENFILE", /* 23 */
	"-EMFILE", /* 24 */
	"-ENOTTY", /* 25 */
	"-ETXTBSY", /* 26 */
	"-EFBIG", /* 27 */
	"-ENOSPC", /* 28 */
	"-ESPIPE", /* 29 */
	"-EROFS", /* 30 */
	"-EMLINK", /* 31 */
	"-EPIPE", /* 32 */
	"-EDOM", /* 33 */
	"-ERANGE", /* 34 */
	"-ENOMSG", /* 35 */
	"-EIDRM", /* 36 */
	"-ECHRNG", /* 37 */
	"-EL2NSYNC", /* 38 */
	"-EL3HLT", /* 39 */
	"-EL3RST", /* 40 */
	"-ELNRNG", /* 41 */
	"-EUNATCH", /* 42 */
	"-ENOCSI", /* 43 */
	"-EL2HLT", /* 44 */
	"-EDEADLK", /* 45 */
	"-ENOLCK", /* 46 */
	nullptr, /* 47 */
	nullptr, /* 48 */
	nullptr, /* 49 */
	"-EBADE", /* 50 */
	"-EBADR", /* 51 */
	"-EXFULL", /* 52 */
	"-ENOANO", /* 53 */
	"-EBADRQC", /* 54 */
	"-EBADSLT", /* 55 */
	"-EDEADLOCK", /* 56 */
	nullptr, /* 57 */
	nullptr, /* 58 */
	"-EBFONT", /* 59 */
	"-ENOSTR", /* 60 */
	"-ENODATA", /* 61 */
	"-ETIME", /* 62 */
	"-ENOSR", /* 63 */
	"-ENONET", /* 64 */
	"-ENOPKG", /* 65 */
	"-EREMOTE", /* 66 */
	"-ENOLINK", /* 67 */
	"-EADV", /* 68 */
	"-ESRMNT", /* 69 */
	"-ECOMM", /* 70 */
	"-EPROTO", /* 71 */
	nullptr, /* 72 */
	"-EDOTDOT", /* 73 */
	"-EMULTIHOP", /* 74 */
	nullptr, /* 75 */
	nullptr, /* 76 */
	"-EBADMSG", /* 77 */
	"-ENAMETOOLONG", /* 78 */
	"-EOVERFLOW", /* 79 */
	"-ENOTUNIQ", /* 80 */
	"-EBADFD", /* 81 */
	"-EREMCHG", /* 82 */
	"-ELIBACC", /* 83 */
	"-ELIBBAD", /* 84 */
	"-ELIBSCN", /* 85 */
	"-ELIBMAX", /* 86 */
	"-ELIBEXEC", /* 87 */
	"-EILSEQ", /* 88 */
	"-ENOSYS", /* 89 */
	"-ELOOP", /* 90 */
	"-ERESTART", /* 91 */
	"-ESTRPIPE", /* 92 */
	"-ENOTEMPTY", /* 93 */
	"-EUSERS", /* 94 */
	"-ENOTSOCK", /* 95 */
	"-EDESTADDRREQ", /* 96 */
	"-EMSGSIZE", /* 97 */
	"-EPROTOTYPE", /* 98 */
	"-ENOPROTOOPT", /* 99 */
	nullptr, /* 100 */
	nullptr, /* 101 */
	nullptr, /* 102 */
	nullptr, /* 103 */
	nullptr, /* 104 */
	nullptr, /* 105 */
	nullptr, /* 106 */
	nullptr, /* 107 */
	nullptr, /* 108 */
	nullptr, /* 109 */
	nullptr, /* 110 */
	nullptr, /* 111 */
	nullptr, /* 112 */
	nullptr, /* 113 */
	nullptr, /* 114 */
	nullptr, /* 115 */
	nullptr, /* 116 */
	nullptr, /* 117 */
	nullptr, /* 118 */
	nullptr, /* 119 */
	"-EPROTONOSUPPORT", /* 120 */
	"-ESOCKTNOSUPPORT", /* 121 */
	"-EOPNOTSUPP", /* 122 */
	"-EPFNOSUPPORT", /* 123 */
	"-EAFNOSUPPORT", /* 124 */
	"-EADDRINUSE", /* 125 */
	"-EADDRNOTAVAIL", /* 126 */
	"-ENETDOWN", /* 127 */
	"-ENETUNREACH", /* 128 */
	"-ENETRESET", /* 129 */
	"-ECONNABORTED", /* 130 */
	"-ECONNRESET", /* 131 */
	"-ENOBUFS", /* 132 */
	"-EISCONN", /* 133 */
	"-ENOTCONN", /* 134 */
	"-EUCLEAN", /* 135 */
	nullptr, /* 136 */
	"-ENOTNAM", /* 137 */
	"-ENAVAIL", /* 138 */
	"-EISNAM", /* 139 */
	"-EREMOTEIO", /* 140 */
	"-EINIT", /* 141 */
	"-EREMDEV", /* 142 */
	"-ESHUTDOWN", /* 143 */
	"-ETOOMANYREFS", /* 144 */
	"-ETIMEDOUT", /* 145 */
	"-ECONNREFUSED", /* 146 */
	"-EHOSTDOWN", /* 147 */
	"-EHOSTUNREACH", /* 148 */
	"-EALREADY", /* 149 */
	"-EINPROGRESS", /* 150 */
	"-ESTALE", /* 151 */
	nullptr, /* 152 */
	nullptr, /* 153 */
	nullptr, /* 154 */
	nullptr, /* 155 */
	nullptr, /* 156 */
	nullptr, /* 157 */
	"-ECANCELED", /* 158 */
	"-ENOMEDIUM", /* 159 */
	"-EMEDIUMTYPE", /* 160 */
	"-ENOKEY", /* 161 */
	"-EKEYEXPIRED", /* 162 */
	"-EKEYREVOKED", /* 163 */
	"-EKEYREJECTED", /* 164 */
	"-EOWNERDEAD", /* 165 */
	"-ENOTRECOVERABLE", /* 166 */
	"-ERFKILL", /* 167 */
	"-EHWPOISON", /* 168 */
};

/* Numbers from 512 on never reach user space. */
const char *const names_512[] = {
	"-ERESTARTSYS", /* 512 */
	"-ERESTARTNOINTR", /* 513 */
	"-ERESTARTNOHAND", /* 514 */
	"-ENOIOCTLCMD", /* 515 */
	"-ERESTART_RESTARTBLOCK", /* 516 */
	"-EPROBE_DEFER", /* 517 */
	"-EOPENSTALE", /* 518 */
	"-ENOPARAM", /* 519 */
	nullptr, /* 520 */
	"-EBADHANDLE", /* 521 */
	"-ENOTSYNC", /* 522 */
	"-EBADCOOKIE", /* 523 */
	"-ENOTSUPP", /* 524 */
	"-ETOOSMALL", /* 525 */
	"-ESERVERFAULT", /* 526 */
	"-EBADTYPE", /* 527 */
	"-EJUKEBOX", /* 528 */
	"-EIOCBQUEUED", /* 529 */
	"-ERECALLCONFLICT", /* 530 */
};

const char *__errname(unsigned err)
{
	if (err < ARRAY_SIZE(names_0))
		return names_0[err];
	if (err >= 512 && err - 512 < ARRAY_SIZE(names_512))
		return names_512[err - 512];
	if (err == 1133)
		return "-EDQUOT";
	return nullptr;
}

} // namespace

extern "C" const char *errname(int err)
{
	unsigned magnitude = err > 0 ? static_cast<unsigned>(err) : 0u - static_cast<unsigned>(err);
	const char *name = __errname(magnitude);

	if (!name)
		return nullptr;
	return err > 0 ? name + 1 : name;
}
