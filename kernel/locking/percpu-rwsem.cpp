/*
 * Per-CPU read-write semaphores: the slow paths. See <vorix/percpu-rwsem.h>.
 */
#include <vorix/errno.h>
#include <vorix/percpu-rwsem.h>
#include <vorix/sched.h>
#include <vorix/sched/task.h>

extern "C" int __percpu_init_rwsem(struct percpu_rw_semaphore *sem, const char *, void *)
{
	sem->read_count = alloc_percpu(unsigned int);
	if (unlikely(!sem->read_count))
		return -ENOMEM;
	rcu_sync_init(&sem->rss);
	rcuwait_init(&sem->writer);
	init_waitqueue_head(&sem->waiters);
	atomic_set(&sem->block, 0);
	return 0;
}

extern "C" void percpu_free_rwsem(struct percpu_rw_semaphore *sem)
{
	/* A zeroed record that was never set up has nothing to free. */
	if (!sem->read_count)
		return;
	rcu_sync_dtor(&sem->rss);
	free_percpu(sem->read_count);
	sem->read_count = nullptr;
}

/* Preemption off. The increment and the test of `block` pair with the
 * writer's exchange and sum: one of the two always sees the other. */
static bool __percpu_down_read_trylock(struct percpu_rw_semaphore *sem)
{
	this_cpu_inc(*sem->read_count);
	smp_mb();
	if (likely(!atomic_read_acquire(&sem->block)))
		return true;
	this_cpu_dec(*sem->read_count);
	/* The writer may be waiting for this count to drop. */
	rcuwait_wake_up(&sem->writer);
	return false;
}

static bool __percpu_down_write_trylock(struct percpu_rw_semaphore *sem)
{
	if (atomic_read(&sem->block))
		return false;
	return atomic_xchg(&sem->block, 1) == 0;
}

static bool __percpu_rwsem_trylock(struct percpu_rw_semaphore *sem, bool reader)
{
	if (reader) {
		bool ret;

		preempt_disable();
		ret = __percpu_down_read_trylock(sem);
		preempt_enable();
		return ret;
	}
	return __percpu_down_write_trylock(sem);
}

/* Called by the wake-up of `waiters`: hands the lock over in FIFO order,
 * every reader at the head up to the first writer, or that one writer. */
static int percpu_rwsem_wake_function(struct wait_queue_entry *wq_entry, unsigned int, int, void *key)
{
	bool reader = wq_entry->flags & WQ_FLAG_CUSTOM;
	struct percpu_rw_semaphore *sem = static_cast<struct percpu_rw_semaphore *>(key);
	struct task_struct *p;

	if (!__percpu_rwsem_trylock(sem, reader))
		return 1;
	p = static_cast<struct task_struct *>(wq_entry->private_);
	get_task_struct(p);
	list_del_init(&wq_entry->entry);
	smp_store_release(&wq_entry->private_, nullptr);
	wake_up_process(p);
	put_task_struct(p);
	return !reader;
}

static void percpu_rwsem_wait(struct percpu_rw_semaphore *sem, bool reader)
{
	DEFINE_WAIT_FUNC(wq_entry, percpu_rwsem_wake_function);
	bool wait;

	spin_lock_irq(&sem->waiters.lock);
	wait = !__percpu_rwsem_trylock(sem, reader);
	if (wait) {
		wq_entry.flags |= WQ_FLAG_EXCLUSIVE | (reader ? WQ_FLAG_CUSTOM : 0);
		__add_wait_queue_entry_tail(&sem->waiters, &wq_entry);
	}
	spin_unlock_irq(&sem->waiters.lock);

	while (wait) {
		set_current_state(TASK_UNINTERRUPTIBLE);
		if (!smp_load_acquire(&wq_entry.private_))
			break;
		schedule();
	}
	__set_current_state(TASK_RUNNING);
}

extern "C" bool __percpu_down_read(struct percpu_rw_semaphore *sem, bool try_)
{
	if (__percpu_down_read_trylock(sem))
		return true;
	if (try_)
		return false;
	preempt_enable();
	percpu_rwsem_wait(sem, true);
	preempt_disable();
	return true;
}

static unsigned int per_cpu_sum_read_count(struct percpu_rw_semaphore *sem)
{
	unsigned int sum = 0;
	int cpu;

	for_each_possible_cpu(cpu)
		sum += *per_cpu_ptr(sem->read_count, cpu);
	return sum;
}

static bool readers_active_check(struct percpu_rw_semaphore *sem)
{
	if (per_cpu_sum_read_count(sem) != 0)
		return false;
	smp_mb();
	return true;
}

extern "C" void percpu_down_write(struct percpu_rw_semaphore *sem)
{
	might_sleep();
	/* Readers to their slow path, a grace period unless writers came in
	 * a row. */
	rcu_sync_enter(&sem->rss);
	if (!__percpu_down_write_trylock(sem))
		percpu_rwsem_wait(sem, false);
	/* `block` is set: wait for the readers already in. */
	rcuwait_wait_event(&sem->writer, readers_active_check(sem), TASK_UNINTERRUPTIBLE);
}

extern "C" void percpu_up_write(struct percpu_rw_semaphore *sem)
{
	atomic_set_release(&sem->block, 0);
	__wake_up(&sem->waiters, TASK_NORMAL, 1, sem);
	rcu_sync_exit(&sem->rss);
}

extern "C" bool percpu_is_read_locked(struct percpu_rw_semaphore *sem)
{
	return per_cpu_sum_read_count(sem) && !atomic_read(&sem->block);
}
