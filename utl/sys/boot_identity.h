#pragma once
// The identity of the running boot of the system: a text the kernel makes
// afresh at every start of the machine (/proc/sys/kernel/random/boot_id),
// the same for every process until the machine restarts. Two records that
// carry the same identity were made without a restart between them: no
// power cut came between them either.
//
// Threads: any.
#include <string>

namespace utl {

// The identity, read afresh at each call; empty when the system does not
// say (logged).
std::string bootIdentity();

}  // namespace utl
