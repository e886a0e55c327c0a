/* PCI configuration-space registers and their bits, as the PCI, PCI-to-PCI
 * bridge and PCI Express specifications number them. */
#pragma once

/* Type 0 and common header. */
#define PCI_VENDOR_ID          0x00 /* 16 bits */
#define PCI_DEVICE_ID          0x02
#define PCI_COMMAND            0x04
#define  PCI_COMMAND_IO             0x0001
#define  PCI_COMMAND_MEMORY         0x0002
#define  PCI_COMMAND_MASTER         0x0004
#define  PCI_COMMAND_SPECIAL        0x0008
#define  PCI_COMMAND_INVALIDATE     0x0010
#define  PCI_COMMAND_PARITY         0x0040
#define  PCI_COMMAND_SERR           0x0100
#define  PCI_COMMAND_FAST_BACK      0x0200
#define  PCI_COMMAND_INTX_DISABLE   0x0400
#define PCI_STATUS             0x06
#define  PCI_STATUS_INTERRUPT       0x0008
#define  PCI_STATUS_CAP_LIST        0x0010
/* Parity, system error, master and target aborts: cleared by writing them. */
#define  PCI_STATUS_ERROR_BITS      0xf900
#define PCI_CLASS_REVISION     0x08 /* revision in bits 7..0, class above */
#define PCI_REVISION_ID        0x08
#define PCI_CLASS_PROG         0x09
#define PCI_CLASS_DEVICE       0x0a
#define PCI_CACHE_LINE_SIZE    0x0c
#define PCI_LATENCY_TIMER      0x0d
#define PCI_HEADER_TYPE        0x0e
#define  PCI_HEADER_TYPE_MASK       0x7f
#define  PCI_HEADER_TYPE_MFD        0x80
#define  PCI_HEADER_TYPE_NORMAL     0
#define  PCI_HEADER_TYPE_BRIDGE     1
#define  PCI_HEADER_TYPE_CARDBUS    2
#define PCI_BASE_ADDRESS_0     0x10
#define PCI_BASE_ADDRESS_1     0x14
#define PCI_BASE_ADDRESS_2     0x18
#define PCI_BASE_ADDRESS_5     0x24
#define  PCI_BASE_ADDRESS_SPACE_IO  0x01
#define  PCI_BASE_ADDRESS_MEM_TYPE_MASK 0x06
#define  PCI_BASE_ADDRESS_MEM_TYPE_64   0x04
#define  PCI_BASE_ADDRESS_MEM_PREFETCH  0x08
#define  PCI_BASE_ADDRESS_MEM_MASK  (~0x0fu)
#define  PCI_BASE_ADDRESS_IO_MASK   (~0x03u)
#define PCI_SUBSYSTEM_VENDOR_ID 0x2c
#define PCI_SUBSYSTEM_ID       0x2e
#define PCI_ROM_ADDRESS        0x30
#define  PCI_ROM_ADDRESS_ENABLE     0x01
#define  PCI_ROM_ADDRESS_MASK       (~0x7ffu)
#define PCI_CAPABILITY_LIST    0x34
#define PCI_INTERRUPT_LINE     0x3c
#define PCI_INTERRUPT_PIN      0x3d

/* Type 1 (PCI-to-PCI bridge) header. */
#define PCI_PRIMARY_BUS        0x18
#define PCI_SECONDARY_BUS      0x19
#define PCI_SUBORDINATE_BUS    0x1a
#define PCI_SEC_LATENCY_TIMER  0x1b
#define PCI_IO_BASE            0x1c
#define PCI_IO_LIMIT           0x1d
#define  PCI_IO_RANGE_TYPE_MASK     0x0f
#define  PCI_IO_RANGE_TYPE_32       0x01
#define PCI_MEMORY_BASE        0x20
#define PCI_MEMORY_LIMIT       0x22
#define PCI_PREF_MEMORY_BASE   0x24
#define PCI_PREF_MEMORY_LIMIT  0x26
#define  PCI_PREF_RANGE_TYPE_MASK   0x0f
#define  PCI_PREF_RANGE_TYPE_64     0x01
#define PCI_PREF_BASE_UPPER32  0x28
#define PCI_PREF_LIMIT_UPPER32 0x2c
#define PCI_IO_BASE_UPPER16    0x30
#define PCI_IO_LIMIT_UPPER16   0x32
#define PCI_ROM_ADDRESS1       0x38
#define PCI_BRIDGE_CONTROL     0x3e
#define  PCI_BRIDGE_CTL_SERR        0x02
#define  PCI_BRIDGE_CTL_MASTER_ABORT 0x20

/* Type 2 (CardBus bridge) header. */
#define PCI_CB_CAPABILITY_LIST 0x14
#define PCI_CB_MEMORY_BASE_0   0x1c
#define PCI_CB_MEMORY_LIMIT_0  0x20
#define PCI_CB_MEMORY_BASE_1   0x24
#define PCI_CB_MEMORY_LIMIT_1  0x28
#define PCI_CB_IO_BASE_0       0x2c
#define PCI_CB_IO_LIMIT_0      0x30
#define PCI_CB_IO_BASE_1       0x34
#define PCI_CB_IO_LIMIT_1      0x38
#define PCI_CB_BRIDGE_CONTROL  0x3e
#define  PCI_CB_BRIDGE_CTL_PREFETCH_MEM0 0x100
#define  PCI_CB_BRIDGE_CTL_PREFETCH_MEM1 0x200
#define PCI_CB_SUBSYSTEM_VENDOR_ID 0x40
#define PCI_CB_SUBSYSTEM_ID    0x42

/* Standard capabilities. */
#define PCI_CAP_LIST_ID        0
#define PCI_CAP_LIST_NEXT      1
#define PCI_CAP_ID_PM          0x01
#define PCI_CAP_ID_AGP         0x02
#define PCI_CAP_ID_MSI         0x05
#define PCI_CAP_ID_PCIX        0x07
#define PCI_CAP_ID_HT          0x08
/* HyperTransport capability types (byte 3 of the capability). */
#define  HT_3BIT_CAP_MASK      0xe0
#define  HT_5BIT_CAP_MASK      0xf8
#define  HT_CAPTYPE_SLAVE      0x00
#define  HT_CAPTYPE_HOST       0x20
#define  HT_CAPTYPE_IRQ        0x80
#define PCI_CAP_ID_VNDR        0x09
#define PCI_CAP_ID_SSVID       0x0d
#define PCI_CAP_ID_EXP         0x10
#define PCI_CAP_ID_MSIX        0x11
#define PCI_CAP_ID_AF          0x13
#define PCI_CAP_ID_EA          0x14
#define PCI_FIND_CAP_TTL       48

/* Extended capabilities. */
#define PCI_CFG_SPACE_SIZE     256
#define PCI_CFG_SPACE_EXP_SIZE 4096
#define PCI_EXT_CAP_ID(h)      ((h) & 0xffff)
#define PCI_EXT_CAP_NEXT(h)    (((h) >> 20) & 0xffc)
#define PCI_EXT_CAP_ID_VC      0x02
#define PCI_EXT_CAP_ID_DSN     0x03
#define PCI_EXT_CAP_ID_MFVC    0x08
#define PCI_EXT_CAP_ID_VC9     0x09
#define PCI_EXT_CAP_ID_ACS     0x0d
#define PCI_EXT_CAP_ID_REBAR   0x15
#define PCI_EXT_CAP_ID_LTR     0x18
#define PCI_REBAR_CAP          4
#define  PCI_REBAR_CAP_SIZES        0x0ffffff0
#define PCI_REBAR_CTRL         8
#define  PCI_REBAR_CTRL_BAR_IDX     0x00000007
#define  PCI_REBAR_CTRL_NBAR_MASK   0x000000e0
#define  PCI_REBAR_CTRL_NBAR_SHIFT  5
#define  PCI_REBAR_CTRL_BAR_SIZE    0x00001f00
#define  PCI_REBAR_CTRL_BAR_SHIFT   8
#define PCI_ACS_CTRL           0x06
#define  PCI_ACS_RR                 0x0004
#define PCI_EXT_CAP_ID_VNDR    0x0b
#define PCI_EXT_CAP_ID_L1SS    0x1e
#define PCI_EXT_CAP_ID_DVSEC   0x23

/* PCI Express capability registers (offsets in the capability). */
#define PCI_EXP_FLAGS          0x02
#define  PCI_EXP_FLAGS_VERS         0x000f
#define  PCI_EXP_FLAGS_TYPE         0x00f0
#define  PCI_EXP_FLAGS_SLOT         0x0100
#define PCI_EXP_DEVCAP         0x04
#define PCI_EXP_DEVCTL         0x08
#define PCI_EXP_DEVSTA         0x0a
#define PCI_EXP_LNKCAP         0x0c
#define PCI_EXP_LNKCTL         0x10
#define PCI_EXP_LNKSTA         0x12
#define PCI_EXP_SLTCAP         0x14
#define PCI_EXP_SLTCTL         0x18
#define PCI_EXP_SLTSTA         0x1a
#define  PCI_EXP_SLTSTA_PDS         0x0040
#define PCI_EXP_RTCTL          0x1c
#define PCI_EXP_RTCAP          0x1e
#define PCI_EXP_RTSTA          0x20
#define PCI_EXP_DEVCAP2        0x24
#define PCI_EXP_DEVCTL2        0x28
#define PCI_EXP_LNKCAP2        0x2c
#define PCI_EXP_LNKCTL2        0x30
#define PCI_EXP_LNKSTA2        0x32

/* Port types (bits 7..4 of PCI_EXP_FLAGS). */
#define PCI_EXP_TYPE_ENDPOINT    0x0
#define PCI_EXP_TYPE_LEG_END     0x1
#define PCI_EXP_TYPE_ROOT_PORT   0x4
#define PCI_EXP_TYPE_UPSTREAM    0x5
#define PCI_EXP_TYPE_DOWNSTREAM  0x6
#define PCI_EXP_TYPE_PCI_BRIDGE  0x7
#define PCI_EXP_TYPE_PCIE_BRIDGE 0x8
#define PCI_EXP_TYPE_RC_END      0x9
#define PCI_EXP_TYPE_RC_EC       0xa

#define  PCI_EXP_DEVCAP_FLR        0x10000000
#define  PCI_EXP_DEVCTL_BCR_FLR    0x8000
#define  PCI_EXP_DEVSTA_TRPND      0x0020
#define  PCI_EXP_LNKSTA_DLLLA      0x2000
#define  PCI_EXP_LNKSTA_LT         0x0800
#define  PCI_EXP_LNKCAP_SLS        0x0000000f
#define  PCI_EXP_LNKCAP_MLW        0x000003f0
#define  PCI_EXP_LNKSTA_CLS        0x000f
#define  PCI_EXP_LNKSTA_NLW        0x03f0
#define  PCI_EXP_LNKSTA_LBMS       0x4000
#define  PCI_EXP_LNKCTL_RL         0x0020
#define  PCI_EXP_DEVCAP_PAYLOAD    0x00000007
#define  PCI_EXP_DEVCAP_EXT_TAG    0x00000020
#define  PCI_EXP_DEVCTL_RELAX_EN   0x0010
#define  PCI_EXP_DEVCTL_EXT_TAG    0x0100
#define  PCI_EXP_LNKCTL_RCB        0x0008
#define  PCI_EXP_DEVCAP2_LTR       0x00000800
#define  PCI_EXP_DEVCTL_PAYLOAD    0x00e0
#define  PCI_EXP_DEVCTL_READRQ     0x7000
#define  PCI_EXP_DEVCAP2_ATOMIC_ROUTE 0x00000040
#define  PCI_EXP_DEVCTL2_ATOMIC_REQ 0x0040
#define  PCI_EXP_DEVCTL2_ATOMIC_EGRESS_BLOCK 0x0080
#define  PCI_EXP_DEVCTL2_LTR_EN    0x0400
#define  PCI_EXP_RTSTA_PME         0x00010000

/* PCI-X, advanced features, latency tolerance. */
#define PCI_X_CMD              2
#define  PCI_X_CMD_MAX_READ         0x000c
#define PCI_X_STATUS           4
#define  PCI_X_STATUS_MAX_READ      0x00600000
#define PCI_AF_CAP             3
#define  PCI_AF_CAP_TP              0x01
#define  PCI_AF_CAP_FLR             0x02
#define PCI_AF_CTRL            4
#define  PCI_AF_CTRL_FLR            0x01
#define PCI_AF_STATUS          5
#define  PCI_AF_STATUS_TP           0x01
#define PCI_LTR_MAX_SNOOP_LAT  4

/* Virtual channels (extended capabilities 0x02, 0x08, 0x09). */
#define PCI_VC_PORT_CAP1       0x04
#define  PCI_VC_CAP1_EVCC           0x00000007
#define  PCI_VC_CAP1_LPEVCC         0x00000070
#define  PCI_VC_CAP1_ARB_SIZE       0x00000c00
#define PCI_VC_PORT_CAP2       0x08
#define  PCI_VC_CAP2_32_PHASE       0x00000002
#define  PCI_VC_CAP2_64_PHASE       0x00000004
#define  PCI_VC_CAP2_128_PHASE      0x00000008
#define  PCI_VC_CAP2_ARB_OFF        0xff000000
#define PCI_VC_PORT_CTRL       0x0c
#define  PCI_VC_PORT_CTRL_LOAD_TABLE 0x00000001
#define PCI_VC_PORT_STATUS     0x0e
#define  PCI_VC_PORT_STATUS_TABLE   0x00000001
#define PCI_VC_RES_CAP         0x10
#define  PCI_VC_RES_CAP_32_PHASE    0x00000002
#define  PCI_VC_RES_CAP_64_PHASE    0x00000004
#define  PCI_VC_RES_CAP_128_PHASE   0x00000008
#define  PCI_VC_RES_CAP_128_PHASE_TB 0x00000010
#define  PCI_VC_RES_CAP_256_PHASE   0x00000020
#define  PCI_VC_RES_CAP_ARB_OFF     0xff000000
#define PCI_VC_RES_CTRL        0x14
#define  PCI_VC_RES_CTRL_LOAD_TABLE 0x00010000
#define  PCI_VC_RES_CTRL_ARB_SELECT 0x000e0000
#define  PCI_VC_RES_CTRL_ID         0x07000000
#define  PCI_VC_RES_CTRL_ENABLE     0x80000000
#define PCI_VC_RES_STATUS      0x1a
#define  PCI_VC_RES_STATUS_TABLE    0x00000001
#define  PCI_VC_RES_STATUS_NEGO     0x00000002
#define PCI_CAP_VC_PER_VC_SIZEOF 0x0c

/* Power management capability. */
#define PCI_PM_PMC             2
#define  PCI_PM_CAP_VER_MASK        0x0007
#define  PCI_PM_CAP_D1              0x0200
#define  PCI_PM_CAP_D2              0x0400
#define  PCI_PM_CAP_PME_MASK        0xf800
#define  PCI_PM_CAP_PME_SHIFT       11
#define PCI_PM_CTRL            4
#define  PCI_PM_CTRL_STATE_MASK     0x0003
#define  PCI_PM_CTRL_NO_SOFT_RESET  0x0008
#define  PCI_PM_CTRL_PME_ENABLE     0x0100
#define  PCI_PM_CTRL_PME_STATUS     0x8000
#define PCI_STATUS_IMM_READY   0x01
#define  PCI_BRIDGE_CTL_BUS_RESET   0x40
#define  PCI_BRIDGE_CTL_VGA         0x08
