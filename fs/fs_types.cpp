/* Conversions between mode type bits, compact file-type codes and
 * directory-entry types. */
#include <vorix/fs_types.h>

#define S_DT_SHIFT 12
#define S_DT(mode) (((mode) & 0170000) >> S_DT_SHIFT)

/* Indexed by the compact code. */
static constexpr unsigned char fs_dtype_by_ftype[FT_MAX] = {
	DT_UNKNOWN, DT_REG, DT_DIR, DT_CHR, DT_BLK, DT_FIFO, DT_SOCK, DT_LNK,
};

/* Indexed by the mode's type bits shifted right by 12. */
static constexpr unsigned char fs_ftype_by_dtype[16] = {
	FT_UNKNOWN, FT_FIFO,     FT_CHRDEV,  FT_UNKNOWN, FT_DIR,  FT_UNKNOWN, FT_BLKDEV, FT_UNKNOWN,
	FT_REG_FILE, FT_UNKNOWN, FT_SYMLINK, FT_UNKNOWN, FT_SOCK, FT_UNKNOWN, FT_UNKNOWN, FT_UNKNOWN,
};
static_assert(fs_ftype_by_dtype[DT_REG] == FT_REG_FILE && fs_ftype_by_dtype[DT_LNK] == FT_SYMLINK &&
	      fs_ftype_by_dtype[DT_SOCK] == FT_SOCK && fs_ftype_by_dtype[DT_BLK] == FT_BLKDEV);

unsigned char fs_ftype_to_dtype(unsigned int filetype)
{
	if (filetype >= FT_MAX)
		return DT_UNKNOWN;
	return fs_dtype_by_ftype[filetype];
}

unsigned char fs_umode_to_ftype(unsigned short mode) { return fs_ftype_by_dtype[S_DT(mode)]; }

unsigned char fs_umode_to_dtype(unsigned short mode) { return fs_ftype_to_dtype(fs_umode_to_ftype(mode)); }
