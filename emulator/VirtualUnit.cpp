/*
 * Wires a runner between two virtual ports: the sink's callback posts each message to the runner,
 * and what the runner sends goes out through the source.
 */
#include "emulator/VirtualUnit.h"

namespace qb::emu {

VirtualUnit::VirtualUnit(Timing timing, std::string inputName, std::string outputName,
                         UnitRunner::ReceiveFn onReceive)
    : source_(kvmidi::virt::createSource(inputName)),
      runner_(
          timing, [this](const Bytes& message) { source_->send(message); }, std::move(onReceive)) {
  // Made after the runner, since a message may arrive as soon as the sink exists.
  sink_ = kvmidi::virt::createSink(
      outputName, [this](const kvmidi::virt::Bytes& message) { runner_.post(message); });
  runner_.start();
}

VirtualUnit::~VirtualUnit() {
  runner_.stop();
  // Unregister the sink, then wait out a delivery that may still be posting to the runner.
  sink_.reset();
  kvmidi::virt::flush();
}

std::unique_ptr<VirtualUnit> StartDemoUnit(const UnitState* state) {
  kvmidi::virt::activate();
  auto unit = std::make_unique<VirtualUnit>(VirtualUnit::Timing::RealTime);
  // The runner is already started, so the engine is set up under the unit's lock.
  unit->with([state](UnitEngine& engine) {
    if (state != nullptr)
      ApplyState(*state, engine);
    else
      CopySettings(engine.settings.smpte, FactoryConfigTable[0]);
  });
  return unit;
}

}  // namespace qb::emu
