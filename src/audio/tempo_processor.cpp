/*
 * Holds one shared processor, built on first request from the stored engine number; after a
 * release, the next request builds afresh with the number stored by then.
 */
#include "audio/tempo_processor.h"

#include "audio/signalsmith_processor.h"
#include "audio/speedy_processor.h"

#include <new>

namespace {

int g_algorithm = 0;
std::unique_ptr<TempoProcessor> g_processor;

}  // namespace

void setTempoAlgorithm(int algorithm) {
    // An out-of-range 3 is stored as 0, so selectedTempoAlgorithm reports 0 too.
    g_algorithm = algorithm >= 0 && algorithm <= 2 ? algorithm : 0;
}

int selectedTempoAlgorithm() {
    return g_algorithm;
}

std::unique_ptr<TempoProcessor> createTempoProcessor(int algorithm) {
    switch (algorithm) {
        case 1: return std::unique_ptr<TempoProcessor>(new (std::nothrow) SpeedyProcessor());
        case 2: return std::unique_ptr<TempoProcessor>(new (std::nothrow) SignalsmithProcessor());
        default: return std::unique_ptr<TempoProcessor>(new (std::nothrow) SoundTouchProcessor());
    }
}

TempoProcessor* currentTempoProcessor() {
    // A failed allocation leaves the pointer null, so the next call tries again.
    if (!g_processor) g_processor = createTempoProcessor(g_algorithm);
    return g_processor.get();
}

void releaseTempoProcessor() {
    if (!g_processor) return;
    g_processor->detach();
    g_processor.reset();
}
