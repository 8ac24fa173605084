#pragma once
// Stands in for the desktop: records what the alert services would send it.
#include "alerts/alerts.h"

#include <utility>
#include <vector>

class AlertRecorder : public AlertBackend {
public:
    void Beep() override { ++Beeps; }
    void SetAttention(QWindow* window, bool on) override { Attention.push_back({window, on}); }
    int Beeps = 0;
    std::vector<std::pair<QWindow*, bool>> Attention;
};
