/*
 * Converts thermistor readings to degrees, picks heat-sink and processor fan speeds from the fan
 * curves with hysteresis, raises and clears over-temperature alarms and warnings, and reads
 * processor temperatures from an external helper. Fan curves are copied out of Works under
 * tablesMutex, so each decision works on a snapshot while another thread may reload the tables.
 * Fan and bypass changes are queued as link-state numbers through IncPNTIn_CMDLinear for the
 * amplifier link to send. RequestCPUTemp refreshes cpuTemp and cpuTemp2 on the worker thread, and
 * searchPercentVentola reads them.
 */
#include "amp/temperature.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

#include "amp/command_table.h"
#include "amp/errors.h"
#include "core/config_files.h"
#include "core/link_queue.h"
#include "core/worker.h"
#include "core/works.h"
#include "platform/log.h"
#include "platform/runner.h"

using platform::Trace;

namespace {

// Thermistor: temperature (degrees C) and resistance (kilohms), resistances falling.
constexpr float K_T_R[68] = {
    -40, 347.808f, -35, 248.591f, -30, 179.973f, -25, 131.832f, -20, 97.679f, -15, 73.119f, -10, 55.301f,
    -5,  42.257f,  0,   32.582f,  5,   25.324f,  10,  19.847f,  15,  15.679f, 20,  12.478f, 25,  10.000f,
    30,  8.068f,   35,  6.552f,   40,  5.353f,   45,  4.399f,   50,  3.635f,  55,  3.020f,  60,  2.521f,
    65,  2.115f,   70,  1.783f,   75,  1.510f,   80,  1.284f,   85,  1.096f,  90,  0.939f,  95,  0.808f,
    100, 0.698f,   105, 0.605f,   110, 0.527f,   115, 0.460f,   120, 0.403f,  125, 0.354f,
};
constexpr int kPairs = 34;

// Copies the curve under tablesMutex so the caller keeps a snapshot while a reload replaces the
// table; an index outside 0..2 is clamped, so any mode above 2 uses curve 2.
std::vector<FanRow> Curve(Works& w, int idx) {
  std::lock_guard l(w.tablesMutex);
  return w.fanCurves[std::clamp(idx, 0, 2)];
}

}  // namespace

float CalcolaTemp(uint16_t raw) {
  if (raw >= 4095) return -10.0f;  // open thermistor: the divider formula has no value here
  // Divider resistance in kilohms: raw 2048 gives 2048 * 10 / 2047, about 10.005.
  float r = static_cast<float>(raw * 10.0 / (4095 - raw));
  float t = 80.0f;
  // Finds the first table resistance below r and interpolates from the previous pair: r = 10.005
  // stops at k = 13, between 20 at 12.478 and 25 at 10.000, giving about 25.0. With no entry below
  // r (raw 0 gives r = 0) t stays 80.
  for (int k = 0; k < kPairs; ++k) {
    if (K_T_R[2 * k + 1] < r) {
      if (k == 0) {
        t = -40.0f;
      } else {
        float t0 = K_T_R[2 * k - 2], r0 = K_T_R[2 * k - 1];
        float t1 = K_T_R[2 * k], r1 = K_T_R[2 * k + 1];
        t = t0 + (t1 - t0) / (r1 - r0) * (r - r0);
      }
      break;
    }
  }
  return std::clamp(t, -10.0f, 80.0f);
}

double ConversionCelsius_to_Fahrenheit(double c) { return c * 9.0 / 5.0 + 32.0; }

// Looks only in curve 0, whatever fanMode is, for the first row with exactly this percent.
float SearchTemperatureFromVentola(Works& w, int percent) {
  for (const FanRow& r : Curve(w, 0))
    if (r.percent == percent) return r.temp;
  return 0.0f;
}

void searchPercentVentola(Works& w) {
  if (!w.initDone || w.fanSendPending) return;
  const double t = std::max(w.temp1.load(), w.temp2.load());
  std::vector<FanRow> curve = Curve(w, w.fanMode);
  if (!curve.empty()) {
    // Step lookup: with rows 45/70, 50/80 and 55/100, t = 52 wants 80, t = 40 falls back to the
    // first row's 70 and t = 60 takes the last row's 100.
    int wanted = curve[0].percent;
    bool matched = false;
    for (size_t i = 0; i + 1 < curve.size(); ++i)
      if (curve[i].temp <= t && t < curve[i + 1].temp) {
        wanted = curve[i].percent;
        matched = true;
        break;
      }
    if (!matched && t >= curve.back().temp) wanted = curve.back().percent;
    w.fanPercent = wanted;

    const int sent = w.fanPercentSent;
    if (wanted != sent || w.fanForce) {
      float e = SearchTemperatureFromVentola(w, sent);
      // Raising is immediate; lowering waits until t is below the temperature of the percent last
      // sent minus Isteresi2, so with 100 sent (55) and Isteresi2 of 2, t must fall under 53.
      if (sent < wanted || t < e - w.Isteresi2 || w.fanForce) {
        w.fanSendPending = 1;
        IncPNTIn_CMDLinear(ampcmd::Fan, w);
        w.fanPercentSent = wanted;
        if (wanted == 0) w.cpuFanPercentSent = 0;
        Trace("--->1 VENTOLA: %d (%02.02f\xC2\xB0""C)\n", wanted, t);
        w.fanForce = 0;
      }
    }
  }

  // The processor fan rule runs only while the heat-sink fan was last sent as 0, with the same
  // kind of hysteresis below CPUTempVentola.
  if (w.fanPercentSent == 0) {
    const double p = std::max(w.cpuTemp.load(), w.cpuTemp2.load());
    const int limit = w.CPUTempVentola;
    int wanted = p >= limit ? w.CPUPercVentola.load() : 0;
    int sent = w.cpuFanPercentSent;
    if (wanted != sent && (sent < wanted || p < limit - w.Isteresi2)) {
      w.cpuFanPercent = wanted;
      IncPNTIn_CMDLinear(ampcmd::CpuFan, w);
      w.cpuFanPercentSent = wanted;
      Trace("--->2 VENTOLA CPU: %d (%02.02f\xC2\xB0""C)\n", wanted, p);
    }
  }
}

void GestTemperatureFunction(Works& w, int alarm, int afterAlarm, int warning, float t, float limit) {
  if (w.errorsMuted & 1) return;
  // Three zones: above limit the alarm, below limit minus Isteresi1 everything clears, in between
  // a warning unless an alarm is held; with limit 70 and Isteresi1 5, 72 alarms and the alarm
  // holds until below 65.
  if (t > limit) {
    if (ExistError(w, alarm)) return;
    DeleteErrore(w, warning);
    DeleteErrore(w, afterAlarm);
    AddErrore(w, alarm);
    AttivaDisattivaProtezione(w, 1);
    if (w.enableLOGTemp == 1) {
      QueueLogTemp(w, 1);
      w.logTempActive = 0;
    }
    IncPNTIn_CMDLinear(ampcmd::BypassOff, w);
    Trace("!!!!  TEMP ALLARM: %02.02f (%i)\n", t, alarm);
    return;
  }
  const float low = limit - static_cast<float>(w.Isteresi1);
  if (t < low) {
    if (ExistError(w, alarm)) {
      DeleteErrore(w, alarm);
      IncPNTIn_CMDLinear(ampcmd::BypassOn, w);
      AddErrore(w, afterAlarm);
      Trace("!!!! END TEMPERATURE ERROR (%i)\n", alarm);
    }
    if (ExistError(w, warning)) {
      DeleteErrore(w, warning);
      Trace("!!!! WARNING: Warning Temperatura Rientrato!! (%i)\n", warning);
    }
    return;
  }
  if (!ExistError(w, alarm) && !ExistError(w, warning)) {
    AddErrore(w, warning);
    Trace("!!!! WARNING: Quasi in Temperatura!! (%i)\n", warning);
  }
}

bool ParseCpuTempOutput(const std::string& text, float& first, float& second) {
  size_t nl = text.find('\n');
  std::string l1 = text.substr(0, std::min<size_t>(nl, 31));
  if (nl == std::string::npos) return false;
  size_t nl2 = text.find('\n', nl + 1);
  std::string l2 = text.substr(nl + 1, std::min<size_t>(nl2 == std::string::npos ? text.size() - nl - 1 : nl2 - nl - 1, 31));
  char* end = nullptr;
  double a = strtod(l1.c_str(), &end);
  if (end == l1.c_str() || !std::isfinite(a)) return false;
  if (l2.size() < 6) return false;
  std::string f2 = l2.substr(5, 4);
  double b = strtod(f2.c_str(), &end);
  if (end == f2.c_str() || !std::isfinite(b)) return false;
  first = static_cast<float>(a);
  second = static_cast<float>(b);
  return true;
}

bool ReadCPUTemp(Works& w) {
  std::string out;
  int st = platform::CaptureCommand("my_temp", out, 256);
  if (st == -1) {
    // A missing helper must not stop the amplifier's controller: keep the last values.
    static std::atomic<bool> logged{false};
    if (!logged.exchange(true)) platform::LogError("can't run my_temp, processor temperatures not updated");
    return false;
  }
  float a = 0, b = 0;
  if (!ParseCpuTempOutput(out, a, b)) return false;
  w.cpuTemp = a;
  w.cpuTemp2 = b;
  return true;
}

void RequestCPUTemp(Works& w) {
  // The job holds a reference, so works must outlive it.
  PostWorkerJob(WorkerJob::CpuTemperature, [&w] { ReadCPUTemp(w); });
}
