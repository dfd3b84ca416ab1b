#pragma once
// The locators of the run per ten minutes, stacked by result, as a bar chart.

#include "station/StationEngine.h"

#include <QChartView>
#include <QDateTime>

class QBarCategoryAxis;
class QBarSet;
class QValueAxis;

class ShiftChart : public QChartView {
public:
    explicit ShiftChart(QWidget* parent = nullptr);

    // The run starts now: the first ten minutes begin here.
    void start(const QDateTime& at);
    void add(SlotState result, const QDateTime& at);
    // Rows counted in the bar of that result, over the run.
    int total(SlotState result) const;

private:
    QBarSet* setOf(SlotState result) const;
    void growTo(int bucket);

    QDateTime start_;
    QBarSet* ok_;
    QBarSet* mismatch_;
    QBarSet* error_;
    QBarSet* refused_;
    QBarCategoryAxis* times_;
    QValueAxis* counts_;
    int highest_ = 0;
};
