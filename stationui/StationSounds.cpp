/*
 * Plays one of two tone sequences through the system's default audio output. The constructor
 * renders both sounds once, as 16-bit mono PCM at 22050 Hz, and makes a sink only when an output
 * exists and supports that format. play stops whatever is sounding, loads the chosen sound into
 * the one shared buffer and starts the sink on it from the beginning.
 */
#include "stationui/StationSounds.h"

#include <QAudioDevice>
#include <QAudioSink>
#include <QMediaDevices>

#include <cmath>
#include <cstdint>
#include <initializer_list>
#include <numbers>
#include <utility>

namespace {

constexpr int kSampleRate = 22050;

// Tones (frequency in Hz, length in ms; 0 Hz is a pause) as 16-bit mono samples, each faded
// in and out over 5 ms so that it does not click.
QByteArray tones(std::initializer_list<std::pair<double, int>> parts) {
    QByteArray samples;
    for (const auto& [frequency, ms] : parts) {
        // 90 ms is 22050 * 90 / 1000 = 1984 samples, truncated; the fade is 110 samples.
        const int count = kSampleRate * ms / 1000;
        const int fade = kSampleRate * 5 / 1000;
        for (int n = 0; n < count; ++n) {
            // Ramps up over the first fade samples and down over the last ones, and stays at 1 in
            // between.
            const double envelope = std::min({1.0, n / double(fade), (count - n) / double(fade)});
            const double value =
                frequency > 0
                    ? 0.4 * envelope * std::sin(2 * std::numbers::pi * frequency * n / kSampleRate)
                    : 0.0;
            const auto sample = static_cast<std::int16_t>(value * 32767);
            samples.append(reinterpret_cast<const char*>(&sample), sizeof sample);
        }
    }
    return samples;
}

} // namespace

StationSounds::StationSounds(QObject* parent) : QObject(parent) {
    format_.setSampleRate(kSampleRate);
    format_.setChannelCount(1);
    format_.setSampleFormat(QAudioFormat::Int16);
    ok_ = tones({{880, 90}, {0, 30}, {1320, 140}});
    failure_ = tones({{330, 180}, {0, 70}, {262, 260}});
    const QAudioDevice output = QMediaDevices::defaultAudioOutput();
    if (!output.isNull() && output.isFormatSupported(format_))
        sink_ = std::make_unique<QAudioSink>(output, format_);
}

StationSounds::~StationSounds() {
    if (sink_)
        sink_->stop();
}

void StationSounds::play(bool ok) {
    if (!sink_)
        return;
    // The buffer is closed and reloaded only after the sink has stopped reading from it.
    sink_->stop();
    buffer_.close();
    buffer_.setData(ok ? ok_ : failure_);
    buffer_.open(QIODevice::ReadOnly);
    sink_->start(&buffer_);
}
