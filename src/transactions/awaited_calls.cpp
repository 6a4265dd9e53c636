/*
 * Reports card removal as never deactivated: the check always returns 0.
 */
#include "transactions/awaited_calls.h"

int IsCardRemovalDeactivated() { return 0; }
