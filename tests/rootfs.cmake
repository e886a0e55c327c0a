# The initial root: start-up's file operations, ramfs, the archive
# unpacker, extended attributes and POSIX ACLs.
vorix_ktest_group(NAME rootfs SUITES init_calls ramfs initramfs xattr posix_acl)

# Archives the host's cpio writes for the start-up rows.
set(VORIX_ODC_ARCHIVE ${CMAKE_BINARY_DIR}/test-data/odc.cpio)
add_test(NAME rootfs.make_odc_archive COMMAND sh -c
  [=[set -e; d=$(mktemp -d); trap 'rm -rf "$d"' EXIT; mkdir -p "$(dirname "$1")" "$d/dev"; : > "$d/init"; (cd "$d" && find . -mindepth 1 | LC_ALL=C sort | cpio --quiet -o -H odc --owner=0:0) > "$1"]=]
  sh ${VORIX_ODC_ARCHIVE})
set_tests_properties(rootfs.make_odc_archive PROPERTIES FIXTURES_SETUP vorix_odc_archive LABELS console TIMEOUT 30)

# The boot loader's image is unpacked and its pages given back, unless
# "retain_initrd" keeps them; zeros are an empty archive stream.
vorix_console_check(NAME initrd_unpacked_and_freed INITRD ${VORIX_INITRD_300K} FIXTURES vorix_initrd_300k
  IN_ORDER [=[^Trying to unpack rootfs image as initramfs\.\.\.$]=]
           [=[^Freeing initrd memory: 292K$]=]
           [=[^VFS: Unable to mount root fs on unknown-block\(1,0\)$]=]
  REJECT [=[not initramfs]=])
vorix_console_check(NAME initrd_retained APPEND "retain_initrd" INITRD ${VORIX_INITRD_300K}
  FIXTURES vorix_initrd_300k
  EXPECT [=[^Trying to unpack rootfs image as initramfs\.\.\.$]=]
  REJECT [=[Freeing initrd memory]=] [=[Unknown kernel command line parameters]=])
# Only the exact word and a valid boolean are the unpacker's; the rest goes
# to the first program.
vorix_console_check(NAME initramfs_options APPEND "initramfs_async=0 retain_initrd initramfs_async=maybe retain_initrdx"
  EXPECT [=[^Unknown kernel command line parameters "retain_initrdx initramfs_async=maybe", will be passed to user space\.$]=])

# An archive of the old portable format is no initial RAM archive: it is
# kept as /initrd.image for a RAM disk, which is then the root to mount.
vorix_acceptance_row(NAME odc_archive APPEND "panic=1" CRASH
  INITRD ${VORIX_ODC_ARCHIVE} FIXTURES vorix_odc_archive
  IN_ORDER [=[^Trying to unpack rootfs image as initramfs\.\.\.$]=]
           [=[^rootfs image is not initramfs \(incorrect cpio method used: use -H newc option\)\x3b looks like an initrd$]=]
           [=[^VFS: Unable to mount root fs on unknown-block\(1,0\)$]=]
           [=[^Kernel panic - not syncing: Invalid configuration from end user prevents continuing$]=]
  REJECT [=[as init process]=])

# Root mounting's options, and roots that are not there.
vorix_console_check(NAME root_deprecated_options
  APPEND "load_ramdisk=1 prompt_ramdisk=0 ramdisk_start=0 noinitrd ro rw rootdelay=0"
  EXPECT [=[^ignoring the deprecated load_ramdisk= option$]=]
         [=[^ignoring the deprecated prompt_ramdisk= option$]=]
  REJECT [=[Unknown kernel command line parameters]=] [=[Waiting]=])
# "rootwait" without a device waits for ever; "rootwait=" gives up.
vorix_console_check(NAME rootwait_for_ever APPEND "rootwait"
  UNTIL [=[^Waiting for root device \.\.\.$]=]
  REJECT [=[Unknown kernel command line parameters]=])
vorix_console_check(NAME rootwait_invalid APPEND "rootwait=-5"
  UNTIL [=[^Waiting for root device \.\.\.$]=]
  EXPECT [=[^ignoring invalid rootwait value$]=])
vorix_console_check(NAME rootwait_excessive APPEND "rootwait=2147484"
  UNTIL [=[^Waiting for root device \.\.\.$]=]
  EXPECT [=[^ignoring excessive rootwait value$]=])
vorix_console_check(NAME rootwait_gives_up APPEND "rootwait=1 panic=1" CRASH
  UNTIL [=[^Kernel panic - not syncing: Invalid configuration from end user prevents continuing$]=]
  IN_ORDER [=[^Waiting for root device \.\.\.$]=]
           [=[^VFS: Unable to mount root fs on unknown-block\(0,0\)$]=])
# Network roots that cannot be had leave the initial root in place: PID 1
# then looks for its first program there.
vorix_console_check(NAME root_nfs_stays_initial APPEND "root=/dev/nfs panic=1" CRASH
  UNTIL [=[^Kernel panic - not syncing: No working init found\.]=]
  IN_ORDER [=[^VFS: Unable to mount root fs via NFS\.$]=] [=[^Run /sbin/init as init process$]=]
           [=[^Run /bin/sh as init process$]=]
  REJECT [=[VFS: Unable to mount root fs on]=])
vorix_console_check(NAME root_cifs_stays_initial APPEND "root=/dev/cifs panic=1" CRASH
  UNTIL [=[^Kernel panic - not syncing: No working init found\.]=]
  IN_ORDER [=[^Run /sbin/init as init process$]=] [=[^Run /bin/sh as init process$]=]
  REJECT [=[VFS: Unable to mount root fs]=])
# A named device no type can mount: the types are tried in order, then the
# failure names the device and the block-device types.
vorix_console_check(NAME root_device_not_mountable APPEND "root=/dev/sda1 rootfstype=ext4,,vfat panic=1" CRASH
  UNTIL [=[^Kernel panic - not syncing: Invalid configuration from end user prevents continuing$]=]
  IN_ORDER [=[^VFS: Cannot open root device "/dev/sda1" or unknown-block\(0,0\): error -\d+$]=]
           [=[^Please append a correct "root=" boot option\x3b here are the available partitions:$]=]
           [=[^Can't find any bdev filesystem to be used for mount!$]=]
           [=[^VFS: Unable to mount root fs on unknown-block\(0,0\)$]=]
           [=[^User configuration error - no valid root filesystem found$]=])
