// Hooks around fork: what a library does just before a fork, and after it in parent and child.
#pragma once

namespace platform {

// Registers three handlers for every later fork (pthread_atfork): `prepare` runs in the forking
// thread just before the fork, `parent` in the parent and `child` in the child (on its one
// thread, the forking one) just after it, each before fork returns there. Any of them may be
// null. Prepare handlers run in the reverse order of registration, parent and child handlers in
// the order of registration, so a layer registered later is prepared first and resumed last:
// take locks in prepare, give them back in parent and child. Register at load (a namespace-scope
// initialiser), not on first use: a guard of static initialisation that another thread holds at
// a fork would stop the child for ever. Fails only without memory; the handlers then do not run.
// Windows has no fork: does nothing there.
void AtFork(void (*prepare)(), void (*parent)(), void (*child)()) noexcept;

}  // namespace platform
