/*
 * Turns each salvage loss cause and entry status into a fixed English phrase for the salvage
 * report, with a fallback phrase for any value outside the listed enumerators.
 */
#include "engine/salvage_report.h"

namespace kvx {

const char* LossCauseText(LossCause cause) {
  switch (cause) {
    case LossCause::kDamagedBlock: return "damaged block";
    case LossCause::kUnreadable: return "unreadable bytes";
    case LossCause::kUnplaced: return "blocks between damaged stretches, place unknown";
    case LossCause::kMissing: return "missing from the archive";
  }
  // Reached only by a value matching no enumerator, such as one cast from an integer.
  return "lost";
}

const char* SalvageStatusText(SalvageStatus status) {
  switch (status) {
    case SalvageStatus::kOk: return "ok";
    case SalvageStatus::kDamaged: return "damaged";
    case SalvageStatus::kUncertain: return "uncertain";
    case SalvageStatus::kNotWritten: return "not written";
  }
  // An unrecognised status reads as damaged, never as ok.
  return "damaged";
}

}  // namespace kvx
