#pragma once
// The scripted bus with the simulated module's protocol behind it: every
// frame is answered at once by `module` (silence where it would not answer),
// unless `silent` says this frame gets no answer or `replace` puts other
// bytes in the reply's place. For controller tests that run their batches
// in milliseconds; links no Widgets.

#include <QByteArray>
#include <functional>
#include <optional>

#include "sim/Module.h"
#include "support/FakeBus.h"

namespace testsupport {

class SimulatedBus : public FakeBus {
public:
    sim::Module module;
    std::function<bool(const QByteArray &frame)> silent;
    std::function<std::optional<QByteArray>(const QByteArray &frame)> replace;

    SimulatedBus()
    {
        respond = [this](const QByteArray &frame) -> std::optional<QByteArray> {
            if (silent && silent(frame))
                return std::nullopt;
            if (replace)
                if (auto bytes = replace(frame))
                    return bytes;
            const QByteArray reply = module.handle(frame);
            return reply.isEmpty() ? std::nullopt : std::optional<QByteArray>(reply);
        };
    }
};

} // namespace testsupport
