#pragma once
// Stopping a JUCE thread without ever killing it.
//
// juce::Thread::stopThread(ms) kills a thread that has not ended when the
// time is up. A thread ended that way inside a file write, a database
// transaction or while it holds a lock (the database's, the log's, the page
// bridge's) leaves the file half written, the undo record missing or the
// lock held for good, and the next user of that lock hangs. So no thread of
// ours is stopped with it.
//
// Our threads check their stop request at safe points instead: between
// tracks, between database batches, at each step of a library walk or a
// parse. Every step between two safe points is short (one track, one batch
// of rows, one player call, one download with its own time-out). An owner
// therefore asks its thread to stop and waits with a bound; when the bound
// passes it logs which thread is late and keeps waiting, one more bound at a
// time with a line each, until the thread has reached its next safe point.
// The owner never frees what the thread still uses.
//
// Threads: called by the thread's owner, on any thread but the stopped one.
#include <juce_core/juce_core.h>

namespace utl {

// Sets the thread's stop request and wakes it from a wait(); returns at once.
void askThreadToStop(juce::Thread& thread);

// Asks the thread to stop and waits until it has ended. Returns true when it
// ended within boundMs; false when it took longer (it has ended all the
// same). `owner` names the caller in the log lines.
bool stopThreadSafely(juce::Thread& thread, int boundMs, const char* owner);

}  // namespace utl
