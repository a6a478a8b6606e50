/*
 * Builds live patch instances from a checked composition and steps them. The constructor turns the
 * wires into a list of feeds per receiving patch; evaluate() walks the composition's order,
 * carries each source output whose version is new, and executes patches that have new input, have
 * not run yet or follow time. outputs() and wireWarnings() hand out references into the
 * composition and the feeds, so both must outlive the results.
 */
#include "host/core/Evaluator.h"

#include "host/core/HostError.h"
#include "host/core/QuotedText.h"
#include "host/core/PortAssignment.h"
#include "host/core/StructureConversion.h"
#include "host/core/WireConversion.h"

namespace quor {

Evaluator::Evaluator(const Composition& composition, std::vector<std::string>& warnings)
    : composition_(composition), feeds_(composition.patches.size()), executedOnce_(composition.patches.size(), false) {
    for (const CompositionPatch& p : composition.patches) {
        auto instance = std::make_unique<PatchInstance>(*p.patchClass, p.name);
        for (const auto& input : p.inputs.items()) {
            const PortInfo& port = p.patchClass->port(input.key());
            try {
                assignFromJson(*instance, port, input.value(), composition.folder(), warnings);
            } catch (const UsageError& e) {
                throw UsageError(composition.file.string() + ": " + e.what());
            }
        }
        // instances_ stays parallel to composition.patches, so the indices in order and in the
        // wires serve for both.
        instances_.push_back(std::move(instance));
    }
    // carried starts false, so the first frame carries the wire whatever version number its source
    // has by then.
    for (std::size_t w = 0; w < composition.wires.size(); ++w) feeds_[composition.wires[w].to.patch].push_back(Feed{w, 0, false, std::nullopt});
}

void Evaluator::evaluate(double time) {
    if (frames_ == 0)
        for (std::size_t i : composition_.order) instances_[i]->start();
    for (std::size_t i : composition_.order) {
        PatchInstance& instance = *instances_[i];
        // True until the patch has executed once, so a patch without wires still runs in the first
        // frame.
        bool changed = !executedOnce_[i];
        for (Feed& feed : feeds_[i]) {
            const Wire& wire = composition_.wires[feed.wire];
            const PatchInstance& source = *instances_[wire.from.patch];
            // The source stands earlier in the order and has had its turn this frame, so a new
            // version reaches this input without a frame's delay.
            if (feed.carried && source.outputVersion() == feed.carriedVersion) continue;
            if (wire.from.port->isScalarOutput()) {
                feed.warning = carryScalar(instance, *wire.to.port, source.output(*wire.from.port), wire.from.text);
            } else {
                const NSDictionary* upstream = source.output();
                try {
                    instance.setStructure(*wire.to.port, upstream ? toInputStructure(upstream) : Ref<NSArray>());
                } catch (const UsageError& e) {
                    throw EvaluationError(instance.name() + ": the wire from " + quotedText(wire.from.text) +
                                          " carried a value the input cannot take: " + e.what());
                }
            }
            // Noted after the input was set: a conversion that throws leaves the wire due again in
            // the next evaluate().
            feed.carriedVersion = source.outputVersion();
            feed.carried = true;
            changed = true;
        }
        if (!changed && instance.patchClass().timeMode == QCPlugInTimeMode::None) continue;
        instance.execute(time);
        executedOnce_[i] = true;
    }
    ++frames_;
}

std::vector<Evaluator::Output> Evaluator::outputs() const {
    std::vector<Output> result;
    for (const CompositionPort& p : composition_.outputs) result.push_back({p.text, instances_[p.patch]->output(*p.port)});
    return result;
}

std::vector<Evaluator::WireWarning> Evaluator::wireWarnings() const {
    // Feeds are grouped by the patch they feed; the warnings go in wire order.
    std::vector<const std::string*> byWire(composition_.wires.size(), nullptr);
    for (const std::vector<Feed>& feeds : feeds_)
        for (const Feed& feed : feeds)
            if (feed.warning) byWire[feed.wire] = &*feed.warning;
    // Indexed by wire, byWire restores wire order: warnings on wires 4 and 1 come out as 1, 4.
    std::vector<WireWarning> result;
    for (std::size_t w = 0; w < byWire.size(); ++w)
        if (byWire[w]) result.push_back({w, *byWire[w]});
    return result;
}

}  // namespace quor
