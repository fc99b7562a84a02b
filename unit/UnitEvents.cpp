/*
 * Turns a port's phase into its two fixed wordings, a stable machine name and the operator's text,
 * and maps the engine's download phase onto a port phase. Both name switches list the same ten
 * phases; a phase added to the enum needs a case in each, or it shows as "unknown".
 */
#include "unit/UnitEvents.h"

namespace irdload::unit {

std::string_view PhaseName(PortPhase phase) {
  switch (phase) {
    case PortPhase::WaitingForAdapter:
      return "waiting-for-adapter";
    case PortPhase::WaitingForNextUnit:
      return "waiting-for-next-unit";
    case PortPhase::WaitingForUnitId:
      return "waiting-for-unit-id";
    case PortPhase::Calling:
      return "calling";
    case PortPhase::SendingHeader:
      return "sending-header";
    case PortPhase::Transferring:
      return "transferring";
    case PortPhase::Terminating:
      return "terminating";
    case PortPhase::Done:
      return "done";
    case PortPhase::Halted:
      return "halted";
    case PortPhase::WaitingForAcknowledgement:
      return "waiting-for-acknowledgement";
  }
  // Reached only for a value outside the enum's named phases, since every named one returns above.
  return "unknown";
}

std::string_view PhaseText(PortPhase phase) {
  switch (phase) {
    case PortPhase::WaitingForAdapter:
      return "waiting for the adapter";
    case PortPhase::WaitingForNextUnit:
      return "waiting for the next unit";
    case PortPhase::WaitingForUnitId:
      return "waiting for the unit's id";
    case PortPhase::Calling:
      return "calling the IRD";
    case PortPhase::SendingHeader:
      return "sending the header";
    case PortPhase::Transferring:
      return "loading";
    case PortPhase::Terminating:
      return "finishing";
    case PortPhase::Done:
      return "done";
    case PortPhase::Halted:
      return "halted";
    case PortPhase::WaitingForAcknowledgement:
      return "suspect: waiting for the operator";
  }
  return "unknown";
}

std::optional<PortPhase> PortPhaseOf(Phase phase) {
  switch (phase) {
    case Phase::Connecting:
      return PortPhase::Calling;
    case Phase::Header:
      return PortPhase::SendingHeader;
    case Phase::Data:
      return PortPhase::Transferring;
    case Phase::Terminating:
      return PortPhase::Terminating;
    case Phase::Ended:
    case Phase::Idle:
      // Ended and Idle give no phase, so the observer keeps the last phase it posted and the port
      // shows what follows by its own next phase.
      break;
  }
  return std::nullopt;
}

}  // namespace irdload::unit
