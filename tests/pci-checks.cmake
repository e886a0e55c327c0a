# The board's PCI bus as the serial console shows it at every boot: the
# host bridge's windows, each function found, the south bridge's claimed
# ranges, the BARs assigned and the final fix-ups.
set(VORIX_PCI_BOOT_LINES
  [=[^PCI host bridge to bus 0000:00$]=]
  [=[^pci_bus 0000:00: root bus resource \[mem 0x10000000-0x17ffffff\]$]=]
  [=[^pci_bus 0000:00: root bus resource \[io  0x1000-0x1fffff\]$]=]
  [=[^pci_bus 0000:00: busn_res: \[bus 00-ff\] end is updated to 00$]=]
  [=[^pci 0000:00:00\.0: \[11ab:4620\] type 00 class 0x060000$]=]
  [=[^pci 0000:00:0a\.0: \[8086:7110\] type 00 class 0x060100$]=]
  [=[^pci 0000:00:0a\.1: \[8086:7111\] type 00 class 0x010180$]=]
  [=[^pci 0000:00:0a\.2: \[8086:7112\] type 00 class 0x0c0300$]=]
  [=[^pci 0000:00:0a\.3: \[8086:7113\] type 00 class 0x068000$]=]
  [=[^pci 0000:00:0b\.0: \[1022:2000\] type 00 class 0x020000$]=]
  [=[^pci 0000:00:12\.0: \[1013:00b8\] type 00 class 0x030000$]=]
  [=[^pci 0000:00:0a\.3: quirk: \[io  0x1000-0x103f\] claimed by PIIX4 ACPI$]=]
  [=[^pci 0000:00:0a\.3: quirk: \[io  0x1100-0x110f\] claimed by PIIX4 SMB$]=]
  [=[^pci 0000:00:0a\.1: BAR 0 \[io  0x01f0-0x01f7\]: legacy IDE quirk$]=]
  [=[^pci 0000:00:12\.0: BAR 0 \[mem 0x10000000-0x11ffffff pref\]: assigned$]=]
  [=[^pci 0000:00:0a\.2: BAR 4 \[io  0x1040-0x105f\]: assigned$]=]
  [=[^pci 0000:00:0b\.0: BAR 0 \[io  0x1060-0x107f\]: assigned$]=]
  [=[^pci 0000:00:0b\.0: pcnet32's BAR0 updating is successful!$]=]
  [=[^PCI: CLS 0 bytes, default 16$]=])
vorix_console_check(NAME pci_boot EXPECT ${VORIX_PCI_BOOT_LINES}
  REJECT [=[bridge window .*: assigned]=] [=[PIIX4 (ACPI|SMB).*assigned]=])

# A virtio SCSI function takes the 64 ports at 0x1040 the PCnet32 would be
# moved to by the final fix-up: the PCnet32 keeps its assigned ports, and no
# two port decoders overlap (the pci suite reads them back).
set(VORIX_PCI_VIRTIO_SCSI -device virtio-scsi-pci)
vorix_console_check(NAME pci_virtio_scsi QEMU_ARGS ${VORIX_PCI_VIRTIO_SCSI}
  EXPECT [=[^pci 0000:00:13\.0: \[1af4:1004\] type 00 class 0x010000$]=]
         [=[^pci 0000:00:13\.0: BAR 0 \[io  0x1040-0x107f\]: assigned$]=]
         [=[^pci 0000:00:0b\.0: BAR 0 \[io  0x10a0-0x10bf\]: assigned$]=]
         [=[^pci 0000:00:0b\.0: pcnet32's BAR0 error updating \(0x0010a0 != 0x001060\)$]=]
  REJECT [=[pcnet32's BAR0 updating is successful]=])
vorix_ktest_group(NAME pci_virtio_scsi SUITES pci QEMU_ARGS ${VORIX_PCI_VIRTIO_SCSI})

# A PCI-to-PCI bridge with a virtio SCSI function behind it: the bridge's
# windows are sized from what is behind it (a window nothing needs is
# turned off), assigned on the root bus, and the function placed inside.
set(VORIX_PCI_BRIDGE_ARGS -device pci-bridge,id=b1,chassis_nr=1 -device virtio-scsi-pci,bus=b1,addr=1)
vorix_console_check(NAME pci_bridge QEMU_ARGS ${VORIX_PCI_BRIDGE_ARGS}
  EXPECT [=[^pci 0000:00:13\.0: \[1b36:0001\] type 01 class 0x060400$]=]
         [=[^pci 0000:01:01\.0: \[1af4:1004\] type 00 class 0x010000$]=]
         [=[^pci 0000:00:13\.0: bridge window \[io  0x2000-0x2fff\]: assigned$]=]
         [=[^pci 0000:00:13\.0: bridge window \[mem 0x12000000-0x120fffff 64bit pref\]: assigned$]=]
         [=[^pci 0000:01:01\.0: BAR 0 \[io  0x2000-0x203f\]: assigned$]=]
         [=[^pci 0000:01:01\.0: BAR 4 \[mem 0x12000000-0x12003fff 64bit pref\]: assigned$]=]
         [=[^pci 0000:00:13\.0: PCI bridge to \[bus 01\]$]=]
  REJECT [=[no space]=] [=[failed to assign]=])
vorix_ktest_group(NAME pci_bridge SUITES pci QEMU_ARGS ${VORIX_PCI_BRIDGE_ARGS})
