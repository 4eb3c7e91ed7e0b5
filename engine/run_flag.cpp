/*
 * Passes the pause gate before loading the flag, so a stop made during a pause counts.
 */
#include "engine/run_flag.h"

#include "platform/pause_gate.h"

bool JobGoesOn() {
  g_pauseGate.Pass();
  return g_runFlag.load() != 0;
}
