#pragma once
// Two short sounds an operator tells apart without looking: a rising pair of tones for a
// locator written OK, a low double tone for anything else. Silent where the system has no
// audio output.

#include <QAudioFormat>
#include <QBuffer>
#include <QByteArray>
#include <QObject>

#include <memory>

class QAudioSink;

class StationSounds : public QObject {
public:
    explicit StationSounds(QObject* parent = nullptr);
    ~StationSounds() override;

    void play(bool ok);

private:
    QAudioFormat format_;
    QByteArray ok_;
    QByteArray failure_;
    QBuffer buffer_;
    std::unique_ptr<QAudioSink> sink_; // none: no audio output
};
