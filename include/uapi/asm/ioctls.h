/* Terminal ioctl command numbers of this ABI. */
#pragma once

#define TCGETA   0x5401
#define TCSETA   0x5402
#define TCSETAW  0x5403
#define TCSETAF  0x5404
#define TCSBRK   0x5405
#define TCXONC   0x5406
#define TCFLSH   0x5407
#define TCGETS   0x540d
#define TCSETS   0x540e
#define TCSETSW  0x540f
#define TCSETSF  0x5410

#define TIOCEXCL    0x740d
#define TIOCNXCL    0x740e
#define TIOCOUTQ    0x7472
#define TIOCSTI     0x5472
#define TIOCMGET    0x741d
#define TIOCMBIS    0x741b
#define TIOCMBIC    0x741c
#define TIOCMSET    0x741a
#define TIOCPKT     0x5470
#define TIOCNOTTY   0x5471
#define TIOCSETD    0x7401
#define TIOCGETD    0x7400
#define TIOCGETP    0x7408
#define TIOCSETP    0x7409
#define TIOCSETN    0x740a
#define TIOCSLTC    0x7475
#define TIOCGLTC    0x7474
#define TIOCGSID    0x7416
#define TIOCSCTTY   0x5480
#define TIOCGSOFTCAR 0x5481
#define TIOCSSOFTCAR 0x5482
#define TIOCLINUX   0x5483
#define TIOCGSERIAL 0x5484
#define TIOCSSERIAL 0x5485
#define TCSBRKP     0x5486
#define TIOCSERCONFIG   0x5488
#define TIOCSERGWILD    0x5489
#define TIOCSERSWILD    0x548a
#define TIOCGLCKTRMIOS  0x548b
#define TIOCSLCKTRMIOS  0x548c
#define TIOCSERGSTRUCT  0x548d
#define TIOCSERGETLSR   0x548e
#define TIOCSERGETMULTI 0x548f
#define TIOCSERSETMULTI 0x5490
#define TIOCMIWAIT      0x5491
#define TIOCGICOUNT     0x5492
#define TIOCSBRK    0x5427
#define TIOCCBRK    0x5428
#define TIOCGDEV    0x40045432
#define TIOCVHANGUP 0x5437
#define TIOCGEXCL   0x40045440
#define TIOCGPTPEER 0x20005441
#define TIOCGRS485  0x4020542e
#define TIOCSRS485  0xc020542f
#define TIOCGISO7816 0x40285442
#define TIOCSISO7816 0xc0285443

#define TCGETS2  0x4030542a
#define TCSETS2  0x8030542b
#define TCSETSW2 0x8030542c
#define TCSETSF2 0x8030542d

#define TIOCSWINSZ 0x80087467
#define TIOCGWINSZ 0x40087468
#define TIOCSPGRP  0x80047476
#define TIOCGPGRP  0x40047477
#define TIOCCONS   0x80047478

#define FIONREAD 0x467f
#define TIOCINQ  FIONREAD

/* Descriptor and file requests every file answers. */
#define FIOCLEX  0x6601 /* set close-on-exec */
#define FIONCLEX 0x6602 /* clear close-on-exec */
#define FIOASYNC 0x667d /* signal-driven I/O on or off */
#define FIONBIO  0x667e /* non-blocking mode on or off */
#define FIOQSIZE 0x667f /* bytes the file occupies */

/* Pseudo-terminal packet-mode status bits. */
#define TIOCPKT_DATA       0
#define TIOCPKT_FLUSHREAD  1
#define TIOCPKT_FLUSHWRITE 2
#define TIOCPKT_STOP       4
#define TIOCPKT_START      8
#define TIOCPKT_NOSTOP     16
#define TIOCPKT_DOSTOP     32
#define TIOCPKT_IOCTL      64
