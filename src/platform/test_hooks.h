// Test seams of the write paths: crash points that kill the process at a
// chosen write (the crash tests' harness sets ZNP_CRASH_AT for a child
// program), and faults a test arms in its own process to make a chosen
// operation fail. Built with ZNP_TEST_HOOKS (the default); without it every
// seam is an inline no-op.
#pragma once

namespace plat {

#if defined(ZNP_TEST_HOOKS) && ZNP_TEST_HOOKS

// Kills the process (SIGKILL) at the Nth hit of the point that environment
// variable ZNP_CRASH_AT names: "NAME[@DETAIL][#N]" (N from 1, default 1;
// DETAIL a substring the call's detail must hold). Read once.
void CrashPoint(const char* name, const char* detail = nullptr);
// True once, at the nth matching call after ArmFault (detail: a substring
// the call's detail must hold, null any).
bool FaultInjected(const char* name, const char* detail = nullptr);
void ArmFault(const char* name, int nth = 1, const char* detail = nullptr);
// Disarms every fault.
void ClearFaults();
// The crash point as parsed (for the harness's own check); forgets the
// value read so the next CrashPoint reads the environment again.
void ResetCrashPoint();

#else

inline void CrashPoint(const char*, const char* = nullptr) {}
inline bool FaultInjected(const char*, const char* = nullptr) { return false; }
inline void ArmFault(const char*, int = 1, const char* = nullptr) {}
inline void ClearFaults() {}
inline void ResetCrashPoint() {}

#endif

}  // namespace plat
