/*
 * A processor's own LIFO list of free objects, popped and pushed without
 * masking interrupts. The list head is taken with load-linked; the store-
 * conditional that replaces it fails if an exception returned (an interrupt
 * ran) or another processor wrote the head in between, and the sequence is
 * retried. Because the next pointer is read inside that window, a head that
 * was popped and pushed back meanwhile cannot be mistaken for an unchanged
 * one.
 */
#pragma once

#include <vorix/compiler.h>
#include <vorix/types.h>

/* Takes the first object off *head into obj, whose successor sits at byte
 * offset `offset` inside it; jumps to the label `empty` if there is none. */
#define LLSC_FREELIST_POP(obj, head, offset, empty)                                     \
	do {                                                                            \
		void *__next;                                                           \
		__asm__ goto(".set push\n"                                              \
			     ".set noreorder\n"                                         \
			     "1:	ll	%[o], %[mem]\n"                                \
			     "	beqz	%[o], %l[" #empty "]\n"                          \
			     "	 addu	%[n], %[o], %[off]\n"                          \
			     "	lw	%[n], 0(%[n])\n"                                 \
			     "	sc	%[n], %[mem]\n"                                  \
			     "	beqz	%[n], 1b\n"                                      \
			     "	 nop\n"                                                \
			     ".set pop\n"                                               \
			     : [o] "=&r"(obj), [n] "=&r"(__next), [mem] "+m"(*(head))    \
			     : [off] "r"(offset)                                        \
			     : "memory"                                                 \
			     : empty);                                                  \
	} while (0)

/* The same as a function: the object, or NULL if the list is empty. */
static __always_inline void *llsc_freelist_pop(void **head, unsigned int offset)
{
	void *obj, *next;

	__asm__ goto(
		".set push\n"
		".set noreorder\n"
		"1:	ll	%[obj], %[mem]\n"
		"	beqz	%[obj], %l[empty]\n"
		"	 addu	%[next], %[obj], %[off]\n"
		"	lw	%[next], 0(%[next])\n"
		"	sc	%[next], %[mem]\n"
		"	beqz	%[next], 1b\n"
		"	 nop\n"
		".set pop\n"
		: [obj] "=&r"(obj), [next] "=&r"(next), [mem] "+m"(*head)
		: [off] "r"(offset)
		: "memory"
		: empty);
	return obj;
empty:
	return nullptr;
}

/* Links the chain first..(the object whose next-pointer slot is last_next)
 * in front of *head, provided *guard still equals expect when the head is
 * replaced. Returns false, having written nothing, when the guard differs. */
static __always_inline bool llsc_freelist_push(void **head, void *const *guard, const void *expect,
					       void *first, void **last_next)
{
	void *old, *g;

	__asm__ goto(
		".set push\n"
		".set noreorder\n"
		"1:	ll	%[old], %[mem]\n"
		"	lw	%[g], 0(%[guard])\n"
		"	bne	%[g], %[expect], %l[moved]\n"
		"	 move	%[g], %[first]\n"
		"	sw	%[old], 0(%[last])\n"
		"	sc	%[g], %[mem]\n"
		"	beqz	%[g], 1b\n"
		"	 nop\n"
		".set pop\n"
		: [old] "=&r"(old), [g] "=&r"(g), [mem] "+m"(*head)
		: [guard] "r"(guard), [expect] "r"(expect), [first] "r"(first), [last] "r"(last_next)
		: "memory"
		: moved);
	return true;
moved:
	return false;
}
