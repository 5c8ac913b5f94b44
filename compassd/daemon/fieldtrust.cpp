// How far the record in force is trusted, and the evidence that earns or
// takes away that trust.
//
// States (FieldTrust) and the one rule for each change between them:
// - a record comes: with no level, FIELD_NO_RECORD; read from the file (or
//   set from outside), FIELD_READ; computed while the record before did not
//   fit the field, or before that one was verified, FIELD_FITTED (a magnet
//   lying near turns with the device as the Earth's field does, and a sphere
//   fitted around it fits it everywhere); any other computed record,
//   FIELD_TRUSTED (it comes from the moving device's samples all around).
// - FIELD_TRUSTED, FIELD_FITTED, FIELD_READ -> FIELD_MISMATCH: a window does
//   not fit the record, or the recent attitudes together place its centre
//   so far off that the heading is turned by more than the allowed 3
//   degrees (FieldTrustMismatch).
// - FIELD_MISMATCH, FIELD_FITTED, FIELD_READ -> FIELD_TRUSTED: the field fits
//   the record over attitudes spread enough that a centre error turning the
//   heading by 3 degrees would have shown as a misfit (s_centrePinned), and
//   for a record that came fitted, its radius and angle to gravity are the
//   Earth's field as the last trusted record saw it (s_earthAgrees).
//
// The evidence: the field of the recent attitudes (a minute), still and
// moving, kept without the record's centre. A centre error d changes the
// strength seen along u by -u.d and the angle to up by the part of d across
// the field; the record's radius may be off by the Earth's own variation and
// its angle to gravity is unknown until seen. The least-squares fit of these
// five unknowns to the attitudes gives the centre error's estimate and its
// covariance; the heading's share of it is the part along east in the
// current attitude (one attitude tells nothing of it, however long).
#include "compassd/daemon/daemon.h"

#include <android/log.h>

#include <cmath>
#include <cstring>

namespace {

constexpr float kRadToDeg = 57.29578f;
constexpr float kHeadingAllowed = 3.0f;  // degrees of heading a centre error may turn
constexpr float kShown = 3.0f;           // a centre error of kHeadingAllowed shows as this many sigmas
constexpr float kSure = 2.0f;            // sigmas by which the estimate must stay inside kHeadingAllowed
constexpr float kStrengthSlack = 0.01f;  // of the radius: the field's own variation from place to place
constexpr float kWholeCounts = 0.5f;     // counts: a record holds whole counts
constexpr float kFloor = 0.1f;           // counts: the least a bin's strength is unsure of
constexpr float kDipFloor = 1.0f;        // degrees: an accelerometer's own error over attitudes
constexpr float kSameAttitude = 5.0f;    // degrees: windows closer than this are one attitude
constexpr float kSamePose = 3.0f;        // degrees: ... and closer than this the same pose held
constexpr double kTravelUtPerHour = 5.0;   // the Earth's field: 5 nT a km at most, 900 km an hour
constexpr double kTravelDegPerHour = 10.0; // its angle to gravity: a degree per 100 km at most
constexpr double kCountsPerUt = 6.67;      // the daemon's scale
constexpr float kMotionDip = 15.0f;      // degrees a move's acceleration (0.25 g) may turn a sample's up
constexpr float kUpsApart = 15.0f;       // degrees between the ups that teach a record its angle to gravity
constexpr int32_t kDisturbanceRise = 50; // cycles a disturbance may build up before a window shows it
constexpr float kTurnedBack = 0.5f;      // of the angle an up tilted by: the least it turns back when the tilt ends

FieldCheck& F() { return g_daemon.field; }

float s_norm(const float v[3]) { return std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]); }

// The calibrated field of a bin under the record in force.
void s_calibrated(const FieldBin& b, float w[3]) {
  const FieldCheck& f = F();
  for (int c = 0; c < 3; ++c) w[c] = (b.raw[c] - f.centre[c]) * f.gain[c];
}

void s_forgetEvidence() { F().nbins = 0; }

void s_dropBin(int32_t i) {
  FieldCheck& f = F();
  for (int32_t k = i + 1; k < f.nbins; ++k) f.bins[k - 1] = f.bins[k];
  --f.nbins;
}

// Forgets the attitudes seen over the last `cycles`.
void s_forgetRecent(int32_t cycles) {
  FieldCheck& f = F();
  for (int32_t i = f.nbins - 1; i >= 0; --i)
    if (f.clock - f.bins[i].stamp <= cycles) s_dropBin(i);
}

// All bins taken: of the two closest attitudes (the pair that adds least to
// what the others tell) the one without a sure up goes, else the older, so
// that a long approach to one pose does not push out the attitudes of a
// sweep or the poses held before.
void s_dropRedundant() {
  FieldCheck& f = F();
  float best = 1e9f;
  int32_t drop = 0;
  for (int32_t i = 0; i < f.nbins; ++i) {
    float wi[3];
    s_calibrated(f.bins[i], wi);
    for (int32_t j = i + 1; j < f.nbins; ++j) {
      float wj[3];
      s_calibrated(f.bins[j], wj);
      const float a = FieldCheckAngle(wi, wj) + FieldCheckAngle(f.bins[i].up, f.bins[j].up);
      if (a < best) {
        best = a;
        const bool si = f.bins[i].dipVar > 0.0f, sj = f.bins[j].dipVar > 0.0f;
        drop = si != sj ? (si ? j : i) : (f.bins[i].stamp <= f.bins[j].stamp ? i : j);
      }
    }
  }
  s_dropBin(drop);
}

// A window's field as a bin: the raw field (the record's centre and gains
// taken back out), its up and their variances, stamped now.
FieldBin s_binOf(const FieldEvidence& ev, float moveDip) {
  const FieldCheck& f = F();
  FieldBin b;
  for (int c = 0; c < 3; ++c) {
    b.raw[c] = ev.field[c] / f.gain[c] + f.centre[c];
    b.up[c] = ev.up[c];
  }
  b.var = ev.var;
  b.dipVar = ev.dipVar;
  b.moveDip = moveDip;
  b.stamp = f.clock;
  b.tilt = 0.0f;
  return b;
}

// Keeps a window's field as evidence: one bin per attitude (the newest, a
// sure up before an unsure one), the oldest going when all are taken.
void s_keep(const FieldEvidence& ev) {
  FieldCheck& f = F();
  for (int32_t i = f.nbins - 1; i >= 0; --i)
    if (f.clock - f.bins[i].stamp > FIELD_BIN_AGE) s_dropBin(i);
  const FieldBin b = s_binOf(ev, ev.moveDip);
  for (int32_t i = 0; i < f.nbins; ++i) {
    float w[3];
    s_calibrated(f.bins[i], w);
    const float du = FieldCheckAngle(w, ev.field), dup = FieldCheckAngle(f.bins[i].up, ev.up);
    if (du >= 0.0f && du < kSameAttitude && dup >= 0.0f && dup < kSameAttitude) {
      // The same pose held still renews the bin, a sure up takes the place
      // of an unsure one; a turn goes on to the next bin.
      const bool upgrade = b.dipVar > 0.0f && f.bins[i].dipVar <= 0.0f;
      const bool renew = du < kSamePose && dup < kSamePose && b.dipVar > 0.0f;
      if (upgrade || renew) f.bins[i] = b;
      return;
    }
  }
  if (f.nbins == FIELD_BINS) s_dropRedundant();
  f.bins[f.nbins++] = b;
}

// Solves the symmetric n x n system in place (Gauss-Jordan with partial
// pivoting); inv receives the inverse. False when singular.
constexpr int kUnknowns = 5;  // centre error (3), radius error, angle-to-gravity error
bool s_invert(double a[kUnknowns][kUnknowns], double inv[kUnknowns][kUnknowns]) {
  for (int i = 0; i < kUnknowns; ++i)
    for (int j = 0; j < kUnknowns; ++j) inv[i][j] = i == j ? 1.0 : 0.0;
  for (int c = 0; c < kUnknowns; ++c) {
    int p = c;
    for (int r = c + 1; r < kUnknowns; ++r)
      if (std::fabs(a[r][c]) > std::fabs(a[p][c])) p = r;
    if (std::fabs(a[p][c]) < 1e-300) return false;
    for (int j = 0; j < kUnknowns; ++j) {
      std::swap(a[c][j], a[p][j]);
      std::swap(inv[c][j], inv[p][j]);
    }
    const double d = a[c][c];
    for (int j = 0; j < kUnknowns; ++j) {
      a[c][j] /= d;
      inv[c][j] /= d;
    }
    for (int r = 0; r < kUnknowns; ++r) {
      if (r == c) continue;
      const double m = a[r][c];
      if (m == 0.0) continue;
      for (int j = 0; j < kUnknowns; ++j) {
        a[r][j] -= m * a[c][j];
        inv[r][j] -= m * inv[c][j];
      }
    }
  }
  return true;
}

// The centre error along east in the current attitude (field w, up): its
// estimate and standard deviation (counts), and the error that turns the
// heading by kHeadingAllowed there: over the field's horizontal part as
// given (> 0), else as the attitude shows it.
struct CentreView {
  float along = 0.0f;
  float sigma = 1e9f;
  float allowed = 0.0f;
  // The same along the estimate's own direction: the east of the attitude
  // where the error turns the heading most.
  float most = 0.0f;
  float mostSigma = 1e9f;
};

// One observation: coefficients on the unknowns, value, weight.
void s_addRow(double J[kUnknowns][kUnknowns], double h[kUnknowns], double* yy, int32_t* rows,
              const double a[kUnknowns], double y, double wt) {
  for (int i = 0; i < kUnknowns; ++i) {
    h[i] += wt * a[i] * y;
    for (int j = 0; j < kUnknowns; ++j) J[i][j] += wt * a[i] * a[j];
  }
  *yy += wt * y * y;
  ++*rows;
}

CentreView s_centreView(const float wNow[3], const float upNow[3], float horizontal, float tolF, int32_t maxAge) {
  const FieldCheck& f = F();
  CentreView v;
  double J[kUnknowns][kUnknowns] = {}, h[kUnknowns] = {}, yy = 0.0;
  int32_t rows = 0;
  double dip0 = f.dipKnown ? f.dipRef / kRadToDeg : -1.0;
  // The record's spread holds the samples' noise too: only what it has
  // beyond a bin's own noise is the sphere's misfit there.
  const double floor2 = kFloor * kFloor;
  const double perSample = f.noiseKnown ? f.noiseVar : 0.0;
  const double miss = static_cast<double>(f.spread) * f.spread - perSample;
  for (int32_t i = 0; i < f.nbins; ++i) {
    const FieldBin& b = f.bins[i];
    if (f.clock - b.stamp > maxAge) continue;
    float w[3];
    s_calibrated(b, w);
    const float m = s_norm(w);
    if (m <= 0.0f) continue;
    const double u[3] = {w[0] / m, w[1] / m, w[2] / m};
    const double as[kUnknowns] = {-u[0], -u[1], -u[2], 1.0, 0.0};
    s_addRow(J, h, &yy, &rows, as, m - f.r, 1.0 / (b.var + floor2 + (miss > 0.0 ? miss : 0.0)));
    if (b.dipVar <= 0.0f) continue;
    const double c = u[0] * b.up[0] + u[1] * b.up[1] + u[2] * b.up[2];
    const double th = std::acos(c > 1.0 ? 1.0 : (c < -1.0 ? -1.0 : c)), s = std::sin(th);
    if (s < 0.05) continue;  // a field along up: its angle says nothing of the centre's direction
    if (dip0 < 0.0) dip0 = th;
    double ad[kUnknowns] = {0, 0, 0, 0, 1.0};
    for (int k = 0; k < 3; ++k) ad[k] = -((c * u[k] - b.up[k]) / s) / m;
    s_addRow(J, h, &yy, &rows, ad, th - dip0, 1.0 / b.dipVar);
  }
  // The radius is the Earth's field within its own variation; the angle to
  // gravity is the one learnt, or unknown.
  const double slack = kStrengthSlack * f.r, dipSd = kDipFloor / kRadToDeg;
  J[3][3] += 1.0 / (slack * slack);
  J[4][4] += f.dipKnown ? 1.0 / (dipSd * dipSd) : 1e-6;
  // A record once verified was right within its strength tolerance in
  // every attitude; any other may be off by anything.
  const double prior = f.origin == FIELD_TRUSTED ? 1.0 / (static_cast<double>(tolF) * tolF) : 1e-6;
  for (int k = 0; k < 3; ++k) J[k][k] += prior;
  double C[kUnknowns][kUnknowns];
  if (!s_invert(J, C)) return v;
  double est[kUnknowns] = {};
  for (int i = 0; i < kUnknowns; ++i)
    for (int j = 0; j < kUnknowns; ++j) est[i] += C[i][j] * h[j];
  // Attitudes that disagree beyond their noise (a hum, soft iron, a field
  // that changes) widen the estimate by as much.
  double chi2 = yy;
  for (int i = 0; i < kUnknowns; ++i) chi2 -= est[i] * h[i];
  const int32_t dof = rows + 2 - kUnknowns;
  const double widen = dof >= 1 && chi2 / dof > 1.0 ? chi2 / dof : 1.0;
  // East in the current attitude.
  const float mNow = s_norm(wNow);
  if (mNow <= 0.0f) return v;
  const float along = (wNow[0] * upNow[0] + wNow[1] * upNow[1] + wNow[2] * upNow[2]);
  const float hz[3] = {wNow[0] - along * upNow[0], wNow[1] - along * upNow[1], wNow[2] - along * upNow[2]};
  const float H = s_norm(hz);
  if (H <= 0.0f) return v;
  const double e[3] = {(hz[1] * upNow[2] - hz[2] * upNow[1]) / H, (hz[2] * upNow[0] - hz[0] * upNow[2]) / H,
                       (hz[0] * upNow[1] - hz[1] * upNow[0]) / H};
  double var = 0.0, a = 0.0;
  for (int i = 0; i < 3; ++i) {
    a += e[i] * est[i];
    for (int j = 0; j < 3; ++j) var += e[i] * C[i][j] * e[j];
  }
  v.along = static_cast<float>(a);
  v.sigma = static_cast<float>(std::sqrt(var * widen));
  const double len = std::sqrt(est[0] * est[0] + est[1] * est[1] + est[2] * est[2]);
  if (len > 0.0) {
    double mvar = 0.0;
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j) mvar += est[i] * C[i][j] * est[j];
    v.most = static_cast<float>(len);
    v.mostSigma = static_cast<float>(std::sqrt(mvar * widen) / len);
  }
  v.allowed = (horizontal > 0.0f ? horizontal : H) * std::tan(kHeadingAllowed / kRadToDeg);
  return v;
}

// The recent attitudes pin the centre so that an error turning the heading
// by kHeadingAllowed would have shown, and the estimate lies inside it. A
// record whose sphere misses its points (soft iron) leaves its pattern in
// the estimate: up to that misfit, whatever the attitudes.
bool s_centrePinned(const CentreView& v) {
  return v.sigma * kShown <= v.allowed && std::fabs(v.along) + kSure * v.sigma <= v.allowed + FieldCheckMisfit();
}

// The recent attitudes place the centre off by more than kHeadingAllowed
// turns the heading, beyond doubt: along east here, or along the estimate
// itself (east in the attitude where it turns the heading most).
bool s_centreWrong(const CentreView& v) {
  const float allowed = v.allowed;
  return std::fabs(v.along) - kShown * v.sigma > allowed || v.most - kShown * v.mostSigma > allowed;
}

// A steady window whose field, with the hard iron in it, is the one a
// steady window showed while the record was trusted: all three components
// (a centre that moved since by enough to turn the heading by
// kHeadingAllowed would show, whatever the attitude; only a change of the
// hard iron that the turn of the device makes up exactly would not, and the
// up must be the anchor's where that was sure). An acceleration that tilted
// up meanwhile, a magnet that passed, leave it so.
// The window's angle to gravity is sure and the one learnt (windows whose
// angle is not are no evidence).
bool s_asBefore(const FieldEvidence& ev) {
  const FieldCheck& f = F();
  // The up must be sure too: one tilted by an acceleration turns the
  // heading, whatever the field.
  if (!ev.steady || ev.dip < 0.0f) return false;
  const float allowed = FieldCheckHorizontal() * std::tan(kHeadingAllowed / kRadToDeg);
  for (int32_t i = 0; i < f.nanchors; ++i) {
    const FieldBin& a = f.anchors[i];
    // The same up where the anchor's was sure: in another attitude a change
    // of the hard iron could make the field look as it was (a car's own
    // field, the phone in its mount).
    const float upApart = FieldCheckAngle(a.up, ev.up) / kRadToDeg;
    // The anchor of a window whose angle to gravity missed clears only under
    // an up turned back by at least half that angle (an acceleration that
    // tilted the up by as much ended): the same field under the same up is
    // what showed the mismatch (a hard iron that moved under the record).
    if (a.tilt > 0.0f) {
      if (upApart * kRadToDeg < kTurnedBack * a.tilt) continue;
    } else if (a.dipVar > 0.0f && (upApart < 0.0f || upApart * upApart > 9.0f * (a.dipVar + ev.dipVar))) {
      continue;
    }
    float d2 = 0.0f;
    for (int c = 0; c < 3; ++c) {
      const float d = ev.field[c] / f.gain[c] + f.centre[c] - a.raw[c];
      d2 += d * d;
    }
    // The variance along any one direction is the strength's (the noise is
    // alike on all axes).
    const float sd = std::sqrt(a.var + ev.var);
    if (kShown * sd <= allowed && std::sqrt(d2) + kSure * sd <= allowed) return true;
  }
  return false;
}

// A steady window of a trusted record is an anchor of its attitude (tilt:
// the angle by which the window's angle to gravity missed, degrees).
void s_anchor(const FieldEvidence& ev, float tilt = 0.0f) {
  FieldCheck& f = F();
  if (!ev.steady) return;
  FieldBin b = s_binOf(ev, -1.0f);
  b.tilt = tilt;
  for (int32_t i = 0; i < f.nanchors; ++i) {
    float w[3];
    s_calibrated(f.anchors[i], w);
    const float du = FieldCheckAngle(w, ev.field);
    if (du >= 0.0f && du < kSameAttitude) {
      if (du < kSamePose) f.anchors[i] = b;
      return;
    }
  }
  if (f.nanchors == FIELD_ANCHORS) {
    for (int32_t k = 1; k < f.nanchors; ++k) f.anchors[k - 1] = f.anchors[k];
    --f.nanchors;
  }
  f.anchors[f.nanchors++] = b;
}

// The largest difference of a moving bin's angle to gravity from the one
// learnt, degrees.
float s_worstMoveDip() {
  const FieldCheck& f = F();
  float worst = 0.0f;
  for (int32_t i = 0; i < f.nbins; ++i)
    if (f.bins[i].moveDip >= 0.0f) worst = std::fmax(worst, std::fabs(f.bins[i].moveDip - f.dipRef));
  return worst;
}

// The widest angle between two sure ups of the bins, degrees.
float s_upsApart() {
  const FieldCheck& f = F();
  float most = 0.0f;
  for (int32_t i = 0; i < f.nbins; ++i)
    for (int32_t j = i + 1; j < f.nbins; ++j)
      if (f.bins[i].dipVar > 0.0f && f.bins[j].dipVar > 0.0f)
        most = std::fmax(most, FieldCheckAngle(f.bins[i].up, f.bins[j].up));
  return most;
}

// The angle to gravity of the bins with a sure up (degrees, -1 none): their
// spread and mean.
void s_dips(float* lo, float* hi, float* mean) {
  const FieldCheck& f = F();
  int32_t n = 0;
  float sum = 0.0f;
  *lo = *hi = *mean = -1.0f;
  for (int32_t i = 0; i < f.nbins; ++i) {
    if (f.bins[i].dipVar <= 0.0f) continue;
    float w[3];
    s_calibrated(f.bins[i], w);
    const float d = FieldCheckAngle(w, f.bins[i].up);
    if (d < 0.0f) continue;
    *lo = n ? std::fmin(*lo, d) : d;
    *hi = n ? std::fmax(*hi, d) : d;
    sum += d;
    ++n;
  }
  if (n) *mean = sum / n;
}

// A record that came fitted: its radius and angle to gravity are the
// Earth's as the last trusted record saw them, or as far from them as
// travel since can take the Earth's field (its strength changes by at most
// kTravelUtPerHour, its angle to gravity by kTravelDegPerHour, an hour of
// the fastest travel over its steepest slopes). A magnet lying near changes
// them at once.
bool s_earthAgrees(const FieldEvidence& ev, float dipMean) {
  const FieldCheck& f = F();
  if (f.origin != FIELD_FITTED || !f.earthKnown) return true;
  const double hours = f.now > f.earthSeen ? (f.now - f.earthSeen) / 3600.0 : 0.0;
  const double travelR = hours * kTravelUtPerHour * kCountsPerUt, travelDip = hours * kTravelDegPerHour;
  if (std::fabs(f.r - f.earthR) > ev.tolF + travelR) return false;
  return dipMean < 0.0f || std::fabs(dipMean - f.earthDip) <= ev.tolDip + travelDip;
}

void s_learnEarth() {
  FieldCheck& f = F();
  if (f.trust != FIELD_TRUSTED || !f.dipKnown) return;
  f.earthKnown = 1;
  f.earthR = f.r;
  f.earthDip = f.dipRef;
  f.earthSeen = f.now;
}

// MISMATCH, FITTED, READ -> TRUSTED.
void s_trust(float dipMean) {
  FieldCheck& f = F();
  f.trust = FIELD_TRUSTED;
  f.origin = FIELD_TRUSTED;
  if (!f.dipKnown && dipMean >= 0.0f) {
    f.dipRef = dipMean;
    f.dipKnown = 1;
  }
  s_learnEarth();
  DaemonLog(ANDROID_LOG_ERROR, "Field fits the calibration.");
  CalibRecordTrusted();
}

}  // namespace

void FieldTrustRecord(int32_t reason, const OrvCalibInfo* clb) {
  FieldCheck& f = F();
  const bool computed = reason != ORV_CLB_REASON_EXTERNAL;
  // Computed while the field did not fit the record before, or before that
  // one was verified: whether or not the Earth's field was ever learnt, a
  // sphere fitted around a disturbance fits it in every attitude.
  const bool doubt = computed && (f.trust == FIELD_MISMATCH || f.trust == FIELD_FITTED);
  const bool real = clb->lvl >= 1 && clb->lvl <= 3 && clb->r3d > 0;
  f.trust = !real ? FIELD_NO_RECORD : !computed ? FIELD_READ : doubt ? FIELD_FITTED : FIELD_TRUSTED;
  f.origin = f.trust;
  f.r = static_cast<float>(clb->r3d);
  f.spread = static_cast<float>(clb->sgm) / 100.0f;
  const int32_t centre[3] = {clb->xc3d, clb->yc3d, clb->zc3d}, gain[3] = {clb->ax, clb->ay, clb->az};
  for (int c = 0; c < 3; ++c) {
    f.centre[c] = static_cast<float>(centre[c]);
    f.gain[c] = gain[c] > 0 ? static_cast<float>(gain[c]) / 1000.0f : 1.0f;
  }
  f.restarted = 0;
  f.since = 0;
  f.dipKnown = 0;
  f.nanchors = 0;
  f.upDoubt = 0;
  // The attitudes seen before judge this record too, as far as they fit its
  // strength (a figure-eight's moves before the record came).
  for (int32_t i = f.nbins - 1; i >= 0; --i) {
    float w[3];
    s_calibrated(f.bins[i], w);
    if (!real || std::fabs(s_norm(w) - f.r) > kStrengthSlack * f.r + 3.0f * std::sqrt(f.bins[i].var) + f.spread)
      s_dropBin(i);
  }
}

void FieldTrustMismatch(FieldCause cause, float got, float want) {
  FieldCheck& f = F();
  if (f.trust == FIELD_NO_RECORD) return;
  if (f.trust != FIELD_MISMATCH) {
    static const char* const kWhy[] = {"strength", "angle to gravity", "angle to gravity spread", "out of range",
                                       "centre"};
    DaemonLog(ANDROID_LOG_ERROR, "Field does not fit the calibration (%s %d, expected %d).", kWhy[cause],
              static_cast<int>(std::lround(got)), static_cast<int>(std::lround(want)));
  }
  // What showed the mismatch may have begun before it showed: the record's
  // evidence goes. Once it is a mismatch, the attitudes seen since are of
  // the field as it has been since then, and only those of the last few
  // seconds may hold the beginning of a new disturbance (a car walked past).
  if (f.trust == FIELD_MISMATCH)
    s_forgetRecent(kDisturbanceRise);
  else
    s_forgetEvidence();
  f.trust = FIELD_MISMATCH;
  f.cause = cause;
  if (!f.restarted) {
    f.restarted = 1;
    DaemonLog(ANDROID_LOG_ERROR, "[START_CL3D]");
    OrvControlCl3(ORV_CTRL_START);
  }
}

void FieldTrustAnchor(const float field[3], float var, const float up[3], float tilt) {
  FieldEvidence ev = {};
  std::memcpy(ev.field, field, sizeof ev.field);
  std::memcpy(ev.up, up, sizeof ev.up);
  ev.var = var;
  ev.steady = 1;
  s_anchor(ev, tilt);
}

void FieldTrustLearnDip(float dip, float tolDip) {
  FieldCheck& f = F();
  f.dipRef = dip;
  f.dipKnown = 1;
  // The moves seen since the record came: each at the same angle, within
  // what the move accelerated (a magnetometer turned in its mounting gives
  // each attitude another).
  const float worst = s_worstMoveDip();
  if (worst > tolDip + kMotionDip) {
    FieldTrustMismatch(FIELD_CAUSE_SPREAD, worst, tolDip + kMotionDip);
    return;
  }
  s_learnEarth();
}

void FieldTrustWindow(const FieldEvidence* ev) {
  FieldCheck& f = F();
  if (f.trust == FIELD_NO_RECORD) return;
  if (!ev->fits) {
    FieldTrustMismatch(FIELD_CAUSE_STRENGTH, s_norm(ev->field), f.r);
    return;
  }
  // While the record waits for trust, a window whose angle to gravity is
  // not the one learnt is no evidence: the field is still disturbed, or an
  // acceleration tilts up (the strengths seen meanwhile still count). After
  // a mismatch of the angles themselves (each attitude its own: a
  // magnetometer turned in its mounting), such a window, or a move at
  // another angle, shows that it goes on: the attitudes that agreed so far
  // prove nothing.
  const bool angleOff = ev->dip >= 0.0f && f.dipKnown && std::fabs(ev->dip - f.dipRef) > ev->tolDip;
  const bool moveOff = ev->moveDip >= 0.0f && f.dipKnown && std::fabs(ev->moveDip - f.dipRef) > ev->tolDip + kMotionDip;
  if (f.trust == FIELD_MISMATCH && f.cause == FIELD_CAUSE_SPREAD && (angleOff || moveOff)) {
    s_forgetEvidence();
    return;
  }
  if (f.trust != FIELD_TRUSTED && angleOff) return;
  s_keep(*ev);
  float lo, hi, dipMean;
  s_dips(&lo, &hi, &dipMean);
  // Sure angles to gravity that disagree: a wrong centre gives each
  // attitude another angle (a record learnt its own while trusted).
  // Soft iron turns each attitude's angle by up to twice the record's misfit
  // over the field.
  if (hi - lo > ev->tolDip + 2.0f * FieldCheckMisfit() / f.r * kRadToDeg && !f.dipKnown) {
    if (f.trust == FIELD_READ) {
      FieldTrustMismatch(FIELD_CAUSE_SPREAD, hi - lo, ev->tolDip);
      return;
    }
    s_forgetEvidence();
    return;
  }
  if (f.trust == FIELD_TRUSTED) {
    if (f.dipKnown && ev->moveDip >= 0.0f && std::fabs(ev->moveDip - f.dipRef) > ev->tolDip + kMotionDip) {
      FieldTrustMismatch(FIELD_CAUSE_SPREAD, ev->moveDip, f.dipRef);
      return;
    }
    // The recent attitudes together: a hard iron that changed since. East
    // is that of the samples the field came from (a moving window's mean up
    // lags a turn); the error allowed, that of the field's horizontal part
    // (an up tilted by the move's acceleration would make it anything).
    const CentreView v =
        s_centreView(ev->field, ev->poseUp, f.dipKnown ? FieldCheckHorizontal() : 0.0f, ev->tolF, FIELD_BIN_AGE);
    if (s_centreWrong(v)) {
      FieldTrustMismatch(FIELD_CAUSE_CENTRE, v.along, 0.0f);
      return;
    }
    s_anchor(*ev);
    if (f.earthKnown) f.earthSeen = f.now;  // the Earth's field still here
    return;
  }
  // Trust is earned in a window whose up is sure: an acceleration that tilts
  // it turns the heading, whatever the centre.
  if (ev->dip < 0.0f) return;
  const CentreView v = s_centreView(ev->field, ev->up, 0.0f, ev->tolF, FIELD_BIN_AGE);
  // A record read whose angle to gravity is not known yet learns it from
  // ups apart: a magnetometer turned about z in its mounting gives the same
  // angle in every flat pose, another one tilted. One fitted from the
  // device's samples all around needs only the centre pinned.
  const bool ups = ((f.dipKnown || f.origin == FIELD_FITTED) &&
                    !(f.trust == FIELD_MISMATCH && f.cause == FIELD_CAUSE_SPREAD)) ||
                   s_upsApart() >= kUpsApart;
  const bool pinned = (ups && s_centrePinned(v)) ||
                      (f.origin == FIELD_TRUSTED && f.cause != FIELD_CAUSE_SPREAD && s_asBefore(*ev));
  if (pinned && s_earthAgrees(*ev, dipMean)) s_trust(dipMean);
}
