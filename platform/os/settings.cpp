/*
 * Holds the one settings object, built on the first call.
 */
#include "platform/os/settings.h"

namespace qvt {

TQVTSettings& Settings() {
  static TQVTSettings settings;
  return settings;
}

}  // namespace qvt
