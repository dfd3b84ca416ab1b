/*
 * Draws the run's results as stacked bars, one bar per ten minutes from the run's start, with one
 * bar set for each of the four counted results. start sets the time the first bucket begins and
 * makes its bar. add works out which bucket a time falls in, grows the axis and all four sets to
 * reach it, adds one to the result's set and rescales the count axis from the highest stack seen
 * so far. total sums one set over every bar. start must come before add, because buckets are
 * measured from start_.
 */
#include "stationui/ShiftChart.h"

#include <QBarCategoryAxis>
#include <QBarSet>
#include <QStackedBarSeries>
#include <QValueAxis>

#include <algorithm>
#include <memory>

namespace {

// Width of one bar in seconds: ten minutes.
constexpr qint64 kBucketSeconds = 10 * 60;

QBarSet* makeSet(const char* name, QColor colour) {
    auto* set = new QBarSet(name);
    set->setColor(colour);
    return set;
}

} // namespace

ShiftChart::ShiftChart(QWidget* parent) : QChartView(parent) {
    ok_ = makeSet("OK", QColor(0x2E, 0x9E, 0x44));
    mismatch_ = makeSet("Mismatch", QColor(0xB7, 0x1C, 0x1C));
    error_ = makeSet("Error", QColor(0xE5, 0x73, 0x73));
    refused_ = makeSet("Refused", QColor(0xF0, 0xA2, 0x02));
    auto* series = new QStackedBarSeries;
    series->append({ok_, mismatch_, error_, refused_});
    auto* chart = new QChart;
    chart->addSeries(series);
    chart->setTitle("Locators per ten minutes");
    times_ = new QBarCategoryAxis;
    counts_ = new QValueAxis;
    counts_->setLabelFormat("%d");
    // Whole locators only: ticks at multiples of a whole step from 0.
    counts_->setTickType(QValueAxis::TicksDynamic);
    counts_->setTickAnchor(0);
    counts_->setTickInterval(1);
    counts_->setRange(0, 1);
    chart->addAxis(times_, Qt::AlignBottom);
    chart->addAxis(counts_, Qt::AlignLeft);
    series->attachAxis(times_);
    series->attachAxis(counts_);
    chart->legend()->setAlignment(Qt::AlignBottom);
    // The view starts with a chart of its own, which setChart gives up without deleting.
    const std::unique_ptr<QChart> placeholder(this->chart());
    setChart(chart);
    setRenderHint(QPainter::Antialiasing);
    setMinimumHeight(220);
}

void ShiftChart::start(const QDateTime& at) {
    start_ = at;
    growTo(0);
}

// Error and every state without a case of its own (Writing, Empty) are counted in the error set.
QBarSet* ShiftChart::setOf(SlotState result) const {
    switch (result) {
    case SlotState::Ok:
        return ok_;
    case SlotState::Mismatch:
        return mismatch_;
    case SlotState::Refused:
        return refused_;
    default:
        return error_;
    }
}

// Every bar up to `bucket` exists, zero where nothing happened.
void ShiftChart::growTo(int bucket) {
    // Starts from the bars already there, so asking for an existing bucket adds nothing; with 3
    // bars and bucket 5 it appends bars labelled start+30, +40 and +50 minutes, zero in every set.
    for (int next = times_->count(); next <= bucket; ++next) {
        times_->append(start_.addSecs(next * kBucketSeconds).toString("HH:mm"));
        for (QBarSet* set : {ok_, mismatch_, error_, refused_})
            set->append(0);
    }
}

void ShiftChart::add(SlotState result, const QDateTime& at) {
    // Times before the start clamp to bucket 0; 25 minutes after the start gives 1500 / 600 =
    // bucket 2.
    const int bucket = static_cast<int>(std::max<qint64>(0, start_.secsTo(at)) / kBucketSeconds);
    growTo(bucket);
    QBarSet* set = setOf(result);
    set->replace(bucket, set->at(bucket) + 1);
    int stacked = 0;
    for (QBarSet* each : {ok_, mismatch_, error_, refused_})
        stacked += static_cast<int>(each->at(bucket));
    // highest_ only grows, so the axis never shrinks during a run.
    highest_ = std::max(highest_, stacked);
    // Aims at about five ticks with the top on a whole step: highest 12 gives step (12+4)/5 = 3
    // and range 0..12, highest 13 gives step 3 and range rounded up to 15.
    const int step = std::max(1, (highest_ + 4) / 5);
    counts_->setTickInterval(step);
    counts_->setRange(0, (highest_ + step - 1) / step * step);
}

int ShiftChart::total(SlotState result) const {
    const QBarSet* set = setOf(result);
    int sum = 0;
    for (int k = 0; k < set->count(); ++k)
        sum += static_cast<int>(set->at(k));
    return sum;
}
