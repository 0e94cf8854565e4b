// The error of a database file whose stored form this engine cannot read.
//
// One code serves every place that finds the header area unusable: a record
// of the header area without its fixed size (the database header, the
// encryption control block, the lock bytes) and a control block that names
// no known encryption algorithm.
#pragma once

#include <cstdint>

namespace qvt {

constexpr int32_t kQVTErrDBHeaderFormat = 20237;
constexpr char kQVTMsgDBHeaderFormat[] = "Invalid database format";
[[noreturn]] void RaiseDBHeaderFormat();

}  // namespace qvt
