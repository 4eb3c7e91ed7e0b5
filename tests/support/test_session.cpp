/*
 * Hands out the session behind one shared pointer, which can be switched but owns nothing.
 */
#include "support/test_session.h"

namespace vqu {

namespace {

ScanSession g_ownSession;
ScanSession* g_current = &g_ownSession;

}  // namespace

ScanSession& TestSession() { return *g_current; }

void UseTestSession(ScanSession* session) { g_current = session != nullptr ? session : &g_ownSession; }

}  // namespace vqu
