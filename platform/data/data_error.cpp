/*
 * Builds and throws the framework's exceptions; the formatted variant expands its text first and
 * then goes through DatabaseError, which adds the component name.
 */
#include "platform/data/data_error.h"

#include "platform/data/component.h"

namespace qvt {

void DatabaseError(std::string_view Message, const TComponent* Component) {
  if (Component != nullptr && !Component->Name().empty())
    throw EDatabaseError(Component->Name() + ": " + std::string(Message));
  throw EDatabaseError(std::string(Message));
}

std::string FormatText(std::string_view Format, std::initializer_list<std::string_view> Args) {
  std::string out;
  auto arg = Args.begin();
  for (size_t i = 0; i < Format.size(); ++i) {
    // Once the arguments run out, "%s" is copied literally: "%s in %s" with only "A" gives "A in
    // %s". Inserted text is not scanned again.
    if (Format[i] == '%' && i + 1 < Format.size() && Format[i + 1] == 's' && arg != Args.end()) {
      out += *arg++;
      ++i;
    } else {
      out += Format[i];
    }
  }
  return out;
}

void DatabaseErrorFmt(std::string_view Format, std::initializer_list<std::string_view> Args,
                      const TComponent* Component) {
  DatabaseError(FormatText(Format, Args), Component);
}

void Abort() { throw EAbort(); }

}  // namespace qvt
