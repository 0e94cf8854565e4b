/*
 * Turns a negative outcome code into exception text. The constructor calls the same lookup for the
 * full message and for the bare one kept in FErrorMessage, so the two agree.
 */
#include "components/engine_error.h"

namespace qvt {

std::string EQVTEngineError::MessageForCode(int32_t ErrorCode, std::string_view ErrMessage) {
  switch (ErrorCode) {
    case -1:
      return "Error adding record";
    case -2:
      return "Error updating record";
    case -3:
      return "Error deleting record";
    case -4:
      return "Error updating record - record was modified by other process";
    case -5:
      return "Error deleting record - record was modified by other process";
    case -6:
      return "Error updating record - record was deleted by other process";
    case -7:
      return "Error deleting record - record was deleted by other process";
    // The text comes from the caller; it is copied because the view may not outlive the call.
    case -8:
      return std::string(ErrMessage);
    case -9:
      return "Cannot update record in temporary mode";
    case -10:
      return "Cannot delete record in temporary mode";
    case -11:
      return "Cannot cancel operation in temporary mode";
    case -12:
      return "Record is locked";
    case -13:
      return "Table is locked";
    default:
      // Zero, positive codes and codes below -13 land here, so the full message for 5 is just the
      // prefix, the number and a trailing space.
      return std::string();
  }
}

EQVTEngineError::EQVTEngineError(int32_t ErrorCode, std::string_view ErrMessage)
    : EDatabaseError("Quorvant Engine Error # " + std::to_string(ErrorCode) + " " +
                     MessageForCode(ErrorCode, ErrMessage)),
      FErrorCode(ErrorCode),
      FErrorMessage(MessageForCode(ErrorCode, ErrMessage)) {}

}  // namespace qvt
