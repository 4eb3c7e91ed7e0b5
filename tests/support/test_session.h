#pragma once
// The session of the tests that work on one source at a time. Each fixture starts it afresh; the wizard's
// tests point it at the wizard's own session, so that support code and dialogs see the same source.

#include "engine/session.h"

namespace vqu {

ScanSession& TestSession();
// Makes `session` the one TestSession() returns (null: the tests' own again).
void UseTestSession(ScanSession* session);

}  // namespace vqu
