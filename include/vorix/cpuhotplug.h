/*
 * CPU hot-plug states: the numbered steps a processor walks through on its
 * way into service, and the registration of the callbacks run at each.
 *
 * The numbers are fixed: they give the order of every step a subsystem may
 * register at a fixed place. Two ranges are handed out on request
 * (CPUHP_BP_PREPARE_DYN for preparation on the controlling CPU,
 * CPUHP_AP_ONLINE_DYN for the online steps on the CPU itself).
 */
#pragma once

#include <vorix/compiler.h>
#include <vorix/cpumask.h>
#include <vorix/list.h>
#include <vorix/types.h>

enum cpuhp_state : int {
	CPUHP_INVALID = -1,
	CPUHP_OFFLINE = 0,
	CPUHP_CREATE_THREADS = 1,
	CPUHP_PERF_PREPARE = 2,
	CPUHP_PERF_X86_PREPARE = 3,
	CPUHP_PERF_X86_AMD_UNCORE_PREP = 4,
	CPUHP_PERF_POWER = 5,
	CPUHP_PERF_SUPERH = 6,
	CPUHP_X86_HPET_DEAD = 7,
	CPUHP_X86_APB_DEAD = 8,
	CPUHP_X86_MCE_DEAD = 9,
	CPUHP_VIRT_NET_DEAD = 10,
	CPUHP_IBMVNIC_DEAD = 11,
	CPUHP_SLUB_DEAD = 12,
	CPUHP_DEBUG_OBJ_DEAD = 13,
	CPUHP_MM_WRITEBACK_DEAD = 14,
	CPUHP_MM_DEMOTION_DEAD = 15,
	CPUHP_MM_VMSTAT_DEAD = 16,
	CPUHP_SOFTIRQ_DEAD = 17,
	CPUHP_NET_MVNETA_DEAD = 18,
	CPUHP_CPUIDLE_DEAD = 19,
	CPUHP_ARM64_FPSIMD_DEAD = 20,
	CPUHP_ARM_OMAP_WAKE_DEAD = 21,
	CPUHP_IRQ_POLL_DEAD = 22,
	CPUHP_BLOCK_SOFTIRQ_DEAD = 23,
	CPUHP_BIO_DEAD = 24,
	CPUHP_ACPI_CPUDRV_DEAD = 25,
	CPUHP_S390_PFAULT_DEAD = 26,
	CPUHP_BLK_MQ_DEAD = 27,
	CPUHP_FS_BUFF_DEAD = 28,
	CPUHP_PRINTK_DEAD = 29,
	CPUHP_MM_MEMCQ_DEAD = 30,
	CPUHP_PERCPU_CNT_DEAD = 31,
	CPUHP_RADIX_DEAD = 32,
	CPUHP_PAGE_ALLOC = 33,
	CPUHP_NET_DEV_DEAD = 34,
	CPUHP_PCI_XGENE_DEAD = 35,
	CPUHP_IOMMU_IOVA_DEAD = 36,
	CPUHP_LUSTRE_CFS_DEAD = 37,
	CPUHP_AP_ARM_CACHE_B15_RAC_DEAD = 38,
	CPUHP_AP_DTPM_CPU_DEAD = 39,
	CPUHP_RANDOM_PREPARE = 40,
	CPUHP_WORKQUEUE_PREP = 41,
	CPUHP_POWER_NUMA_PREPARE = 42,
	CPUHP_HRTIMERS_PREPARE = 43,
	CPUHP_PROFILE_PREPARE = 44,
	CPUHP_X2APIC_PREPARE = 45,
	CPUHP_SMPCFD_PREPARE = 46,
	CPUHP_RELAY_PREPARE = 47,
	CPUHP_SLAB_PREPARE = 48,
	CPUHP_MD_RAID5_PREPARE = 49,
	CPUHP_RCUTREE_PREP = 50,
	CPUHP_CPUIDLE_COUPLED_PREPARE = 51,
	CPUHP_POWERPC_PMAC_PREPARE = 52,
	CPUHP_POWERPC_MMU_CTX_PREPARE = 53,
	CPUHP_XEN_PREPARE = 54,
	CPUHP_XEN_EVTCHN_PREPARE = 55,
	CPUHP_ARM_SHMOBILE_SCU_PREPARE = 56,
	CPUHP_SH_SH3X_PREPARE = 57,
	CPUHP_NET_FLOW_PREPARE = 58,
	CPUHP_TOPOLOGY_PREPARE = 59,
	CPUHP_NET_IUCV_PREPARE = 60,
	CPUHP_ARM_BL_PREPARE = 61,
	CPUHP_TRACE_RB_PREPARE = 62,
	CPUHP_MM_ZS_PREPARE = 63,
	CPUHP_MM_ZSWP_MEM_PREPARE = 64,
	CPUHP_MM_ZSWP_POOL_PREPARE = 65,
	CPUHP_KVM_PPC_BOOK3S_PREPARE = 66,
	CPUHP_ZCOMP_PREPARE = 67,
	CPUHP_TIMERS_PREPARE = 68,
	CPUHP_MIPS_SOC_PREPARE = 69,
	CPUHP_BP_PREPARE_DYN = 70,
	CPUHP_BP_PREPARE_DYN_END = 90,
	CPUHP_BP_KICK_AP = 91,
	CPUHP_BRINGUP_CPU = 92,
	CPUHP_AP_IDLE_DEAD = 93,
	CPUHP_AP_OFFLINE = 94,
	CPUHP_AP_CACHECTRL_STARTING = 95,
	CPUHP_AP_SCHED_STARTING = 96,
	CPUHP_AP_RCUTREE_DYING = 97,
	CPUHP_AP_CPU_PM_STARTING = 98,
	CPUHP_AP_IRQ_GIC_STARTING = 99,
	CPUHP_AP_IRQ_HIP04_STARTING = 100,
	CPUHP_AP_IRQ_APPLE_AIC_STARTING = 101,
	CPUHP_AP_IRQ_ARMADA_XP_STARTING = 102,
	CPUHP_AP_IRQ_BCM2836_STARTING = 103,
	CPUHP_AP_IRQ_MIPS_GIC_STARTING = 104,
	CPUHP_AP_IRQ_RISCV_STARTING = 105,
	CPUHP_AP_IRQ_LOONGARCH_STARTING = 106,
	CPUHP_AP_IRQ_SIFIVE_PLIC_STARTING = 107,
	CPUHP_AP_ARM_MVEBU_COHERENCY = 108,
	CPUHP_AP_MICROCODE_LOADER = 109,
	CPUHP_AP_PERF_X86_AMD_UNCORE_STARTING = 110,
	CPUHP_AP_PERF_X86_STARTING = 111,
	CPUHP_AP_PERF_X86_AMD_IBS_STARTING = 112,
	CPUHP_AP_PERF_X86_CQM_STARTING = 113,
	CPUHP_AP_PERF_X86_CSTATE_STARTING = 114,
	CPUHP_AP_PERF_XTENSA_STARTING = 115,
	CPUHP_AP_MIPS_OP_LOONGSON3_STARTING = 116,
	CPUHP_AP_ARM_VFP_STARTING = 117,
	CPUHP_AP_ARM64_DEBUG_MONITORS_STARTING = 118,
	CPUHP_AP_PERF_ARM_HW_BREAKPOINT_STARTING = 119,
	CPUHP_AP_PERF_ARM_ACPI_STARTING = 120,
	CPUHP_AP_PERF_ARM_STARTING = 121,
	CPUHP_AP_PERF_RISCV_STARTING = 122,
	CPUHP_AP_ARM_L2X0_STARTING = 123,
	CPUHP_AP_EXYNOS4_MCT_TIMER_STARTING = 124,
	CPUHP_AP_ARM_ARCH_TIMER_STARTING = 125,
	CPUHP_AP_ARM_GLOBAL_TIMER_STARTING = 126,
	CPUHP_AP_JCORE_TIMER_STARTING = 127,
	CPUHP_AP_ARM_TWD_STARTING = 128,
	CPUHP_AP_QCOM_TIMER_STARTING = 129,
	CPUHP_AP_TEGRA_TIMER_STARTING = 130,
	CPUHP_AP_ARMADA_TIMER_STARTING = 131,
	CPUHP_AP_MARCO_TIMER_STARTING = 132,
	CPUHP_AP_MIPS_GIC_TIMER_STARTING = 133,
	CPUHP_AP_ARC_TIMER_STARTING = 134,
	CPUHP_AP_RISCV_TIMER_STARTING = 135,
	CPUHP_AP_CLINT_TIMER_STARTING = 136,
	CPUHP_AP_CSKY_TIMER_STARTING = 137,
	CPUHP_AP_TI_GP_TIMER_STARTING = 138,
	CPUHP_AP_HYPERV_TIMER_STARTING = 139,
	CPUHP_AP_DUMMY_TIMER_STARTING = 140,
	CPUHP_AP_ARM_XEN_STARTING = 141,
	CPUHP_AP_ARM_XEN_RUNSTATE_STARTING = 142,
	CPUHP_AP_ARM_CORESIGHT_STARTING = 143,
	CPUHP_AP_ARM_CORESIGHT_CTI_STARTING = 144,
	CPUHP_AP_ARM64_ISNDEP_STARTING = 145,
	CPUHP_AP_SMPCFD_DYING = 146,
	CPUHP_AP_HRTIMERS_DYING = 147,
	CPUHP_AP_X86_TBOOT_DYING = 148,
	CPUHP_AP_ARM_CACHE_B15_RAC_DYING = 149,
	CPUHP_AP_ONLINE = 150,
	CPUHP_TEARDOWN_CPU = 151,
	CPUHP_AP_ONLINE_IDLE = 152,
	CPUHP_AP_HYPERV_ONLINE = 153,
	CPUHP_AP_KVM_ONLINE = 154,
	CPUHP_AP_SCHED_WAIT_EMPTY = 155,
	CPUHP_AP_SMPBOOT_THREADS = 156,
	CPUHP_AP_X86_VDSO_VMA_ONLINE = 157,
	CPUHP_AP_IRQ_AFFINITY_ONLINE = 158,
	CPUHP_AP_BLK_MQ_ONLINE = 159,
	CPUHP_AP_ARM_MVEBU_SYNC_CLOCKS = 160,
	CPUHP_AP_X86_INTEL_EPB_ONLINE = 161,
	CPUHP_AP_PERF_ONLINE = 162,
	CPUHP_AP_PERF_X86_ONLINE = 163,
	CPUHP_AP_PERF_X86_UNCORE_ONLINE = 164,
	CPUHP_AP_PERF_X86_AMD_UNCORE_ONLINE = 165,
	CPUHP_AP_PERF_X86_AMD_POWER_ONLINE = 166,
	CPUHP_AP_PERF_X86_RAPL_ONLINE = 167,
	CPUHP_AP_PERF_X86_CQM_ONLINE = 168,
	CPUHP_AP_PERF_X86_CSTATE_ONLINE = 169,
	CPUHP_AP_PERF_X86_IDXD_ONLINE = 170,
	CPUHP_AP_PERF_S390_CF_ONLINE = 171,
	CPUHP_AP_PERF_S390_SF_ONLINE = 172,
	CPUHP_AP_PERF_ARM_CCI_ONLINE = 173,
	CPUHP_AP_PERF_ARM_CCN_ONLINE = 174,
	CPUHP_AP_PERF_ARM_HISI_CPA_ONLINE = 175,
	CPUHP_AP_PERF_ARM_HISI_DDRC_ONLINE = 176,
	CPUHP_AP_PERF_ARM_HISI_HHA_ONLINE = 177,
	CPUHP_AP_PERF_ARM_HISI_L3_ONLINE = 178,
	CPUHP_AP_PERF_ARM_HISI_PA_ONLINE = 179,
	CPUHP_AP_PERF_ARM_HISI_SLLC_ONLINE = 180,
	CPUHP_AP_PERF_ARM_HISI_PCIE_PMU_ONLINE = 181,
	CPUHP_AP_PERF_ARM_HNS3_PMU_ONLINE = 182,
	CPUHP_AP_PERF_ARM_L2X0_ONLINE = 183,
	CPUHP_AP_PERF_ARM_QCOM_L2_ONLINE = 184,
	CPUHP_AP_PERF_ARM_QCOM_L3_ONLINE = 185,
	CPUHP_AP_PERF_ARM_APM_XGENE_ONLINE = 186,
	CPUHP_AP_PERF_ARM_CAVIUM_TX2_UNCORE_ONLINE = 187,
	CPUHP_AP_PERF_ARM_MARVELL_CN10K_DDR_ONLINE = 188,
	CPUHP_AP_PERF_POWERPC_NEST_IMC_ONLINE = 189,
	CPUHP_AP_PERF_POWERPC_CORE_IMC_ONLINE = 190,
	CPUHP_AP_PERF_POWERPC_THREAD_IMC_ONLINE = 191,
	CPUHP_AP_PERF_POWERPC_TRACE_IMC_ONLINE = 192,
	CPUHP_AP_PERF_POWERPC_HV_GPCI_ONLINE = 194,
	CPUHP_AP_PERF_CSKY_ONLINE = 195,
	CPUHP_AP_WATCHDOG_ONLINE = 196,
	CPUHP_AP_WORKQUEUE_ONLINE = 197,
	CPUHP_AP_RANDOM_ONLINE = 198,
	CPUHP_AP_RCUTREE_ONLINE = 199,
	CPUHP_AP_BASE_CACHEINFO_ONLINE = 200,
	CPUHP_AP_ONLINE_DYN = 201,
	CPUHP_AP_ONLINE_DYN_END = 231,
	CPUHP_AP_MM_DEMOTION_ONLINE = 232,
	CPUHP_AP_X86_HPET_ONLINE = 233,
	CPUHP_AP_X86_KVM_CLK_ONLINE = 234,
	CPUHP_AP_ACTIVE = 235,
	CPUHP_ONLINE = 236,
};

/* Registration. The single form's callbacks take the CPU number; a
 * multi-instance state's take the CPU number and an instance node. With
 * invoke, the start-up callback runs at once for every present CPU that has
 * already passed the state. For the two dynamic requests the result is the
 * state number given out (positive), otherwise 0; or a negative error. */
[[nodiscard]] EXTERN_C int __cpuhp_setup_state(enum cpuhp_state state, const char *name, bool invoke,
					       int (*startup)(unsigned int cpu),
					       int (*teardown)(unsigned int cpu), bool multi_instance);
[[nodiscard]] EXTERN_C int __cpuhp_setup_state_cpuslocked(enum cpuhp_state state, const char *name,
							  bool invoke,
							  int (*startup)(unsigned int cpu),
							  int (*teardown)(unsigned int cpu),
							  bool multi_instance);
EXTERN_C void __cpuhp_remove_state(enum cpuhp_state state, bool invoke);
EXTERN_C void __cpuhp_remove_state_cpuslocked(enum cpuhp_state state, bool invoke);
[[nodiscard]] EXTERN_C int __cpuhp_state_add_instance(enum cpuhp_state state, struct hlist_node *node,
						      bool invoke);
[[nodiscard]] EXTERN_C int __cpuhp_state_add_instance_cpuslocked(enum cpuhp_state state,
								 struct hlist_node *node, bool invoke);
EXTERN_C int __cpuhp_state_remove_instance(enum cpuhp_state state, struct hlist_node *node,
					   bool invoke);

typedef int (*cpuhp_single_cb_t)(unsigned int cpu);
typedef int (*cpuhp_multi_cb_t)(unsigned int cpu, struct hlist_node *node);

[[nodiscard]] static inline int cpuhp_setup_state(enum cpuhp_state state, const char *name,
						  cpuhp_single_cb_t startup, cpuhp_single_cb_t teardown)
{
	return __cpuhp_setup_state(state, name, true, startup, teardown, false);
}

[[nodiscard]] static inline int cpuhp_setup_state_cpuslocked(enum cpuhp_state state, const char *name,
							     cpuhp_single_cb_t startup,
							     cpuhp_single_cb_t teardown)
{
	return __cpuhp_setup_state_cpuslocked(state, name, true, startup, teardown, false);
}

/* The same without calling the start-up callback for CPUs already up. */
[[nodiscard]] static inline int cpuhp_setup_state_nocalls(enum cpuhp_state state, const char *name,
							  cpuhp_single_cb_t startup,
							  cpuhp_single_cb_t teardown)
{
	return __cpuhp_setup_state(state, name, false, startup, teardown, false);
}

[[nodiscard]] static inline int cpuhp_setup_state_nocalls_cpuslocked(enum cpuhp_state state,
								     const char *name,
								     cpuhp_single_cb_t startup,
								     cpuhp_single_cb_t teardown)
{
	return __cpuhp_setup_state_cpuslocked(state, name, false, startup, teardown, false);
}

/* A multi-instance state: the callbacks run per instance added later. */
[[nodiscard]] static inline int cpuhp_setup_state_multi(enum cpuhp_state state, const char *name,
							cpuhp_multi_cb_t startup, cpuhp_multi_cb_t teardown)
{
	return __cpuhp_setup_state(state, name, false, reinterpret_cast<cpuhp_single_cb_t>(startup),
				   reinterpret_cast<cpuhp_single_cb_t>(teardown), true);
}

static inline void cpuhp_remove_state(enum cpuhp_state state)
{
	__cpuhp_remove_state(state, true);
}

static inline void cpuhp_remove_state_nocalls(enum cpuhp_state state)
{
	__cpuhp_remove_state(state, false);
}

static inline void cpuhp_remove_state_nocalls_cpuslocked(enum cpuhp_state state)
{
	__cpuhp_remove_state_cpuslocked(state, false);
}

static inline void cpuhp_remove_multi_state(enum cpuhp_state state)
{
	__cpuhp_remove_state(state, false);
}

[[nodiscard]] static inline int cpuhp_state_add_instance(enum cpuhp_state state, struct hlist_node *node)
{
	return __cpuhp_state_add_instance(state, node, true);
}

[[nodiscard]] static inline int cpuhp_state_add_instance_nocalls(enum cpuhp_state state,
								 struct hlist_node *node)
{
	return __cpuhp_state_add_instance(state, node, false);
}

static inline int cpuhp_state_remove_instance(enum cpuhp_state state, struct hlist_node *node)
{
	return __cpuhp_state_remove_instance(state, node, true);
}

static inline int cpuhp_state_remove_instance_nocalls(enum cpuhp_state state, struct hlist_node *node)
{
	return __cpuhp_state_remove_instance(state, node, false);
}

/* Bringing CPUs up. */
EXTERN_C int cpu_up(unsigned int cpu, enum cpuhp_state target);
EXTERN_C int add_cpu(unsigned int cpu);
EXTERN_C int bringup_hibernate_cpu(unsigned int sleep_cpu);
/* After a failed bring-up that stopped before the CPU started: the
 * teardowns down to CPUHP_OFFLINE, stopping at the first failure. */
EXTERN_C void cpuhp_rollback_to_offline(unsigned int cpu);
/* The new CPU, interrupts off, early in its start: the atomic states. */
EXTERN_C void notify_cpu_starting(unsigned int cpu);
/* The new CPU's idle task as it first runs. */
EXTERN_C void cpuhp_online_idle(int state);
EXTERN_C void cpu_maps_update_begin(void);
EXTERN_C void cpu_maps_update_done(void);

/* Start-up: the boot CPU is in service; its hot-plug thread. */
EXTERN_C void boot_cpu_hotplug_init(void);
EXTERN_C void cpuhp_threads_init(void);
EXTERN_C void arch_smt_update(void);

/* The "mitigations=" boot parameter. */
enum cpu_mitigation_mode : int {
	CPU_MITIGATIONS_OFF = 0,
	CPU_MITIGATIONS_AUTO = 1,
	CPU_MITIGATIONS_AUTO_NOSMT = 2,
};
EXTERN_C bool cpu_mitigations_off(void);
EXTERN_C bool cpu_mitigations_auto_nosmt(void);

/* Test hooks: the state a CPU has reached, and a state at which its next
 * callback call fails with -EAGAIN. */
EXTERN_C enum cpuhp_state cpuhp_test_cpu_state(unsigned int cpu);
EXTERN_C struct task_struct *cpuhp_test_thread(unsigned int cpu);
