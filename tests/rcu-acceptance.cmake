# RCU on the serial console: the start-up announcements, and stall reports.
# The stall cases take seconds each, so every row boots one case of the
# rcu_stall suite with a 3-second stall time-out.

vorix_acceptance_row(NAME rcu_announcements APPEND "panic=1" CRASH
  IN_ORDER [=[^rcu: Preemptible hierarchical RCU implementation\.$]=]
           [=[^rcu: 	RCU event tracing is enabled\.$]=]
           [=[^rcu: 	RCU restricting CPUs from NR_CPUS=2 to nr_cpu_ids=1\.$]=]
           [=[^	Trampoline variant of Tasks RCU enabled\.$]=]
           [=[^	Tracing variant of Tasks RCU enabled\.$]=]
           [=[^rcu: RCU calculated value of scheduler-enlistment delay is 10 jiffies\.$]=]
           [=[^rcu: Adjusting geometry for rcu_fanout_leaf=16, nr_cpu_ids=1$]=]
           [=[^rcu: srcu_init: Setting srcu_struct sizes based on contention\.$]=]
           [=[^rcu: Hierarchical SRCU implementation\.$]=]
           [=[^rcu: 	Max phase no-delay instances is 1000\.$]=]
           [=[^Kernel panic - not syncing: Invalid configuration from end user prevents continuing$]=])

set_property(GLOBAL APPEND PROPERTY VORIX_KTEST_REGISTERED rcu_stall)

function(vorix_rcu_stall_row name case)
  set(args --kernel ${CMAKE_BINARY_DIR}/vorix-test.elf --timeout 60 --deterministic
    --append "ktest=rcu_stall.${case} rcupdate.rcu_cpu_stall_timeout=3")
  foreach(e ${ARGN})
    list(APPEND args --expect-in-order ${e})
  endforeach()
  vorix_test_cpus(_cpus OFF)
  foreach(cpu ${_cpus})
    set(test acceptance.${name}.${cpu})
    add_test(NAME ${test} COMMAND ${VORIX_RUNNER_CMD} ${args} --cpu ${cpu}
      --log ${VORIX_TEST_LOGS}/${test}.log)
    vorix_qemu_test_properties(${test} 60 console acceptance)
  endforeach()
endfunction()

vorix_rcu_stall_row(rcu_stall_blocked_reader reader_sleeping_in_its_section_stalls_the_grace_period
  [=[Voluntary context switch within RCU read-side critical section!]=]
  [=[^rcu: INFO: rcu_preempt detected stalls on CPUs/tasks:$]=]
  [=[^rcu: 	Tasks blocked on level-0 rcu_node \(CPUs 0-0\): P[0-9]+/1:b\.\.l$]=]
  [=[^rcu: 	\(detected by 0, t=[0-9]+ jiffies, g=-?[0-9]+, q=[0-9]+ ncpus=1\)$]=]
  [=[^ok 1 rcu_stall\.]=])

# The only CPU passed a quiescent state when it switched to the spinning
# thread; what holds the grace period is its thread, which cannot run.
vorix_rcu_stall_row(rcu_stall_cpu cpu_spinning_without_preemption_stalls_the_grace_period
  [=[^rcu: INFO: rcu_preempt detected stalls on CPUs/tasks:$]=]
  [=[^rcu: 	\(detected by 0, t=[0-9]+ jiffies, g=-?[0-9]+, q=[0-9]+ ncpus=1\)$]=]
  [=[^rcu: All QSes seen, last rcu_preempt kthread activity [0-9]+ ]=]
  [=[^rcu: rcu_preempt kthread starved for [0-9]+ jiffies! g-?[0-9]+ f0x[0-9a-f]+ RCU_GP_[A-Z_]+\([0-9]\)]=]
  [=[^ok 1 rcu_stall\.]=])

# Parameters that start-up corrects, with the message saying so.
vorix_console_check(NAME rcu_kthread_prio_clamped APPEND "rcutree.kthread_prio=150"
  EXPECT [=[^rcu: sanitize_kthread_prio: Limited prio to 99 from 150$]=])
vorix_console_check(NAME rcu_kthread_prio_negative APPEND "rcutree.kthread_prio=-5"
  EXPECT [=[^rcu: sanitize_kthread_prio: Limited prio to 0 from -5$]=])
# No real-time class runs tasks yet: the grace-period thread stays normal, said once.
vorix_console_check(NAME rcu_kthread_prio_kept_normal APPEND "rcutree.kthread_prio=1"
  EXPECT [=[^sched: no real-time scheduling yet: rcu_preempt/[0-9]+ keeps the normal policy$]=])
vorix_console_check(NAME rcu_page_cache_fill_clamped APPEND "rcutree.rcu_delay_page_cache_fill_msec=200000"
  EXPECT [=[^rcu: Adjusting rcutree\.rcu_delay_page_cache_fill_msec to 100000 ms\.$]=])
vorix_console_check(NAME rcu_modes_announced APPEND "rcupdate.rcu_normal=1 rcupdate.rcu_cpu_stall_timeout=5"
  EXPECT [=[^	No expedited grace period \(rcu_normal\)\.$]=]
         [=[^	RCU CPU stall warnings timeout set to 5 \(rcu_cpu_stall_timeout\)\.$]=])
vorix_console_check(NAME rcu_modes_after_boot
  APPEND "rcupdate.rcu_normal_after_boot=1 rcupdate.rcu_task_stall_info_mult=20"
  EXPECT [=[^	No expedited grace period \(rcu_normal_after_boot\)\.$]=]
         [=[^	Tasks-RCU CPU stall info multiplier clamped to 10 \(rcu_task_stall_info_mult\)\.$]=])
