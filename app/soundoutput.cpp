/*
 * Keeps one process-wide sound output in a function-local static; current() creates the platform's
 * output on first use when none is installed.
 */
#include "app/soundoutput.h"

namespace {
std::unique_ptr<SoundOutput>& installedOutput()
{
    static std::unique_ptr<SoundOutput> output;
    return output;
}
}

SoundOutput& SoundOutput::current()
{
    auto& output = installedOutput();
    if (!output)
        output = createPlatformSoundOutput();
    return *output;
}

void SoundOutput::install(std::unique_ptr<SoundOutput> output)
{
    installedOutput() = std::move(output);
}
