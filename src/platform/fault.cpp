#include "platform/fault.h"

namespace qv::platform::fault {

Overrides overrides;  // constant-initialized: every hook null before any code runs

}  // namespace qv::platform::fault
