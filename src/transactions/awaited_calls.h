// Operations of other modules of the transactions that the card path calls.
#pragma once

// The terminal commands, restart, pad reset, result codes, request building
// and server dialogue the card path also calls.
#include "transactions/maintenance.h"
#include "transactions/server_dialogue.h"
#include "transactions/server_messages.h"
#include "transactions/server_request.h"
#include "transactions/tag_rules.h"
#include "transactions/terminal_commands.h"
#include "transactions/terminal_restart.h"
#include "transactions/ticket_print.h"
