// Test probe of the azimuth library: reads one command per line on stdin and
// prints the library's answer, so that host scripts can compare it with an
// independent oracle. Unknown commands print "?".
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "compassd/orvapi.h"
#include "compassd/orvctx.h"

namespace {

std::set<int> gShow;  // events printed in simulation mode
// Nothing clears this flag or empties gShow, so what one show command selects stays selected until
// the process ends.
bool gShowAll = false;

// Callback that the init command hands to the library. It prints the event code, its argument and,
// for the kinds listed below, the payload as integers.
void OnEvent(int32_t ev, int32_t arg, const void* data, void*) {
  if (!gShowAll && !gShow.count(ev)) return;
  std::printf("ev %d %d", ev, arg);
  const int32_t* d = static_cast<const int32_t*>(data);
  // While n stays 0 the loop does not touch data, so for other kinds of event the pointer is not
  // followed and may be anything.
  int n = 0;
  if (ev == EORVEVT_D3_ATTITUDE || ev == EORVEVT_INC_RESULT || ev == EORVEVT_MAG_UT || ev == EORVEVT_MAG_NT)
    n = 3;
  else if (ev == EORVEVT_CLB)
    n = 11;
  for (int i = 0; i < n; ++i) std::printf(" %d", d[i]);
  std::printf("\n");
}

void PrintSf(const SoftFloat& f, int ok) { std::printf("%u %u %d\n", f.w, static_cast<unsigned>(f.e), ok); }

// Both parts are read through wider types. Extracting straight into a uint8_t would take one
// character, so the text 5 would give 53. The casts keep the low 32 bits of w and the low 8 bits
// of e, so an e of 256 becomes 0.
SoftFloat ReadSf(std::istringstream& in) {
  uint64_t w = 0;
  unsigned e = 0;
  in >> w >> e;
  SoftFloat f;
  f.w = static_cast<uint32_t>(w);
  f.e = static_cast<uint8_t>(e);
  return f;
}

Vec3 ReadVec(std::istringstream& in) {
  // The zeros matter on a short line: an extraction that finds the line used up leaves its target
  // alone, so "norm 1 2" works on {1, 2, 0}.
  Vec3 v{0, 0, 0};
  in >> v.x >> v.y >> v.z;
  return v;
}

}  // namespace

int main() {
  char line[4096];
  // fgets hands over at most 4095 characters at a time, so a command with all its samples has to
  // fit in 4094 plus the newline.
  while (std::fgets(line, sizeof(line), stdin)) {
    // Each line gets its own stream, so a failed extraction cannot carry its error state into the
    // next command.
    std::istringstream in(line);
    std::string cmd;
    // A blank line gets no answer at all, not even "?".
    if (!(in >> cmd)) continue;
    if (cmd == "isqrt") {
      int32_t a;
      in >> a;
      std::printf("%d\n", ISqrt(a));
    } else if (cmd == "isqrt64") {
      int64_t a;
      in >> a;
      std::printf("%" PRId64 "\n", ISqrt64(a));
    } else if (cmd == "muldiv") {
      int32_t a, b, c;
      in >> a >> b >> c;
      std::printf("%d\n", MulDiv(a, b, c));
    } else if (cmd == "bitlen") {
      int32_t a;
      in >> a;
      std::printf("%d\n", BitLength(a));
    } else if (cmd == "atan2") {
      int32_t y, x;
      in >> y >> x;
      std::printf("%d\n", Atan2Cd(y, x));
    } else if (cmd == "sincos") {
      int32_t a, s, c;
      in >> a;
      SinCosCd(a, &s, &c);
      std::printf("%d %d\n", s, c);
    } else if (cmd == "table") {
      std::string which;
      in >> which;
      // All 360 values go on one line, separated by spaces. Any word other than sin or cos selects
      // TanTable.
      for (int d = 0; d < 360; ++d)
        std::printf("%d%c", which == "sin" ? SinDeg(d) : which == "cos" ? CosDeg(d) : TanTable[d],
                    d == 359 ? '\n' : ' ');
    } else if (cmd == "atandeg" || cmd == "acosdeg" || cmd == "asindeg") {
      int32_t a, b;
      in >> a >> b;
      // The branch condition admits just three commands, so the last alternative here is asindeg.
      std::printf("%d\n", cmd == "atandeg" ? AtanDeg(a, b) : cmd == "acosdeg" ? AcosDeg(a, b) : AsinDeg(a, b));
    } else if (cmd == "norm") {
      Vec3 v = ReadVec(in);
      std::printf("%d\n", VecNorm(&v));
    } else if (cmd == "dist") {
      // Declarators in one declaration are initialised from left to right, so the first three
      // numbers go to a and the next three to b. As arguments of a single call the two reads would
      // have no fixed order.
      Vec3 a = ReadVec(in), b = ReadVec(in);
      std::printf("%d\n", VecDistance(&a, &b));
    } else if (cmd == "cosangle") {
      Vec3 a = ReadVec(in), b = ReadVec(in);
      std::printf("%d\n", VecCosAngle(&a, &b));
    } else if (cmd == "rotaxis") {
      Vec3 v = ReadVec(in);
      int32_t d;
      in >> d;
      Vec3 ax = ReadVec(in), out;
      int32_t r = VecRotateAxis(&v, d, &ax, &out);
      std::printf("%d %d %d %d\n", r, out.x, out.y, out.z);
    } else if (cmd == "sf64") {
      int64_t v;
      in >> v;
      SoftFloat f;
      int ok = SfFromInt64(v, &f);
      PrintSf(f, ok);
    } else if (cmd == "sfop") {
      std::string op;
      in >> op;
      SoftFloat a = ReadSf(in), b = ReadSf(in), r;
      // Any operator word other than add, sub or mul divides a by b.
      int ok = op == "add" ? SfAdd(&a, &b, &r)
               : op == "sub" ? SfSub(&a, &b, &r)
               : op == "mul" ? SfMul(&a, &b, &r)
                             : SfDiv(&a, &b, &r);
      PrintSf(r, ok);
    } else if (cmd == "sfsqrt") {
      SoftFloat a = ReadSf(in), r;
      int ok = SfSqrt(&a, &r);
      PrintSf(r, ok);
    } else if (cmd == "sftoint") {
      SoftFloat a = ReadSf(in);
      int32_t v;
      int ok = SfToInt(&a, &v);
      std::printf("%d %d\n", v, ok);
    } else if (cmd == "fit") {
      // fit N x y z x y z ...
      int n;
      in >> n;
      SphereFitAcc acc;
      SphereFitClear(&acc);
      int ok = 1;
      for (int i = 0; i < n; ++i) {
        int32_t x, y, z;
        in >> x >> y >> z;
        // The loop goes on after a refused sample so that the rest of the line is still used.
        // Since ok starts at 1 and is only masked, one return of 0 keeps it 0 to the end.
        ok &= SphereFitAccumulate(&acc, x, y, z);
      }
      SphereCandidate c;
      // The candidate is printed whether or not the solver succeeds, so it is cleared first to
      // give a repeatable answer on failure.
      std::memset(&c, 0, sizeof(c));
      ok &= SphereFitSolve(&acc, &c);
      std::printf("%d %d %d %d %d\n", ok, c.xc3d, c.yc3d, c.zc3d, c.r3d);
    } else if (cmd == "spread") {
      // spread cx cy cz r gy gz N x y z ...
      int32_t cx, cy, cz, r, gy, gz;
      int n;
      in >> cx >> cy >> cz >> r >> gy >> gz >> n;
      SphereStat ss;
      SphereStatInit(&ss, cx, cy, cz, r, gy, gz);
      for (int i = 0; i < n; ++i) {
        int32_t x, y, z;
        in >> x >> y >> z;
        SphereStatAdd(&ss, x, y, z, nullptr);
      }
      std::printf("%d\n", SphereStatSigma(&ss));
    } else if (cmd == "welford") {
      // welford N v1 v2 ...: mean and sigma in mode 0
      int n;
      in >> n;
      RunStat st;
      StatReset(&st, 0, 0);
      for (int i = 0; i < n; ++i) {
        int32_t v;
        in >> v;
        StatAdd(&st, v);
      }
      int32_t mean;
      int64_t var;
      int32_t sg = StatSigma(&st, &mean, &var);
      std::printf("%d %" PRId64 " %d\n", mean, var, sg);
      // ---- simulation of the library through its entry points ----
    } else if (cmd == "show") {
      std::string tok;
      // Event numbers add to those of earlier show commands. atoi turns a word that is not a
      // number into 0, which selects event 0.
      while (in >> tok) {
        if (tok == "all")
          gShowAll = true;
        else
          gShow.insert(std::atoi(tok.c_str()));
      }
    } else if (cmd == "init") {
      int32_t scale;
      in >> scale;
      // The call is an argument of printf and so runs first: ev lines that OnEvent prints during
      // it come out ahead of the init line. The other commands that print a call's result this way
      // behave alike.
      std::printf("init %d\n", OrvInit(scale, nullptr, OnEvent, nullptr, nullptr));
    } else if (cmd == "preset") {
      int32_t p;
      in >> p;
      std::printf("preset %d\n", OrvSelectPreset(p));
    } else if (cmd == "param") {
      // param name value ...: applied with OrvSetParam
      OrvParam prm;
      // Starting from the current parameters lets a command name just the fields it changes.
      OrvGetParam(&prm);
      std::string name;
      int32_t value;
      // The position of a name here is the offset of its field from gblMagPeriod, so the order
      // must follow the fields of OrvParam. For example, cl3Mode is entry 15 and is written
      // through f[15].
      static const char* const kNames[] = {
          "gblMagPeriod", "gblLspNum", "gblLspLen", "flgWRT", "snsAtt", "flgAft", "aftMtx0", "aftMtx1",
          "aftMtx2", "aftMtx3", "aftMtx4", "aftMtx5", "aftMtx6", "aftMtx7", "aftMtx8", "cl3Mode",
          "cl3MinLen", "cl3PltLen", "cl3spwMinDist", "cl3MaxInCnt", "cl3MinNum0", "cl3spwMaxNum2",
          "cl3spwCnt2", "cl3spwMaxCnt2", "cl3spwAreaCnt2", "cl3spwRWidth2", "cl3spwMaxNum3", "cl3spwCnt3",
          "cl3spwMaxCnt3", "cl3spwAreaCnt3", "cl3spwRWidth3", "cl3BrRatioBuf1", "cl3BrRatioBuf2",
          "cl3BrRatioBuf3", "cl3spwAreaPriority", "cl3spwClbLvlSelect", "cl3LvlRatio1", "cl3LvlRatio2",
          "cl3MaxSgm", "cl3LvlSgm1", "cl3LvlSgm2", "cl3LvlSgm3", "cl3LvlSgm4", "cl3LvlSgm5", "cl3LvlSgm6",
          "cl3PresetAux", "cl3FastD1Sgm", "cl3FastD1Amp", "cl3RadiusRatioLX", "cl3RadiusRatioHX",
          "cl3RadiusRatioLY", "cl3RadiusRatioHY", "cl3RadiusRatioLZ", "cl3RadiusRatioHZ", "dr3ValidL",
          "dr3RRange", "dr3NRange", "dr3StaWidth", "dr3StaTimes", "dr3StaCover", "dr3AutoClb", "dr3AziAve",
          "dr3AziAveStop", "dr3MagAvLen", "dr3AccAvLen", "dr3AttAveLen", "dr3AccZLimit", "dr3AttLimit",
          "dr3CalAttType", "dr3AttMode", "dr3AccStopSnsThr", "dr3AccStopSnsCnt", "dr3SmtPeriod",
          "dr3SmtStep", "dr3SmtStepN", "dr3thetaNtoR", "dr3thetaRtoN", "dr3AndRev", "dr3FilterNoInit",
          "incAutoStart", "incCont", "incLvl", "incCntNum", "incSlntNum", "incIncJudgR", "incAccThr",
          "incMaxCnt", "incMagAvLen", "incAccAvLen"};
      // Catches a name added or dropped, but not two names swapped.
      static_assert(sizeof(kNames) / sizeof(kNames[0]) == 89, "89 names");
      // Treats the parameters as one run of int32_t, which needs 89 fields of that type in a row
      // with nothing between them.
      int32_t* f = &prm.gblMagPeriod;
      bool bad = false;
      while (in >> name >> value) {
        int idx = -1;
        for (int i = 0; i < 89; ++i)
          if (name == kNames[i]) idx = i;
        if (idx < 0) bad = true;
        else f[idx] = value;
      }
      // One unknown name rejects the whole command: the values read so far exist only in the local
      // prm, and OrvSetParam is not called.
      std::printf("param %d\n", bad ? -1 : OrvSetParam(&prm));
    } else if (cmd == "cl3" || cmd == "dir3") {
      int32_t code;
      in >> code;
      std::printf("%s %d\n", cmd.c_str(), cmd == "cl3" ? OrvControlCl3(code) : OrvControlDir3(code));
    } else if (cmd == "gravity") {
      int32_t g;
      in >> g;
      std::printf("gravity %d\n", OrvSetGravity(g));
    } else if (cmd == "setcalib") {
      OrvCalibInfo c;
      // Relies on 11 consecutive int32_t fields starting at xc3d. The calib command prints the
      // same run in the same order, so its numbers can be fed back here.
      int32_t* f = &c.xc3d;
      for (int i = 0; i < 11; ++i) in >> f[i];
      std::printf("setcalib %d\n", OrvSetCalibInfo(&c));
    } else if (cmd == "calib") {
      OrvCalibInfo c;
      OrvGetCalibInfo(&c);
      const int32_t* f = &c.xc3d;
      std::printf("calib");
      for (int i = 0; i < 11; ++i) std::printf(" %d", f[i]);
      std::printf("\n");
    } else if (cmd == "status") {
      // Preset so that the printed value is defined even if the call stores nothing.
      int32_t s = 0;
      OrvGetStatus(&s);
      std::printf("status %d\n", s);
    } else if (cmd == "mag") {
      Vec3 v = ReadVec(in);
      // Samples get no answer line of their own, here or for acc. A host must not wait for one; it
      // can send mark to find where the output of a sample ends.
      OrvSetMagData(v.x, v.y, v.z);
    } else if (cmd == "acc") {
      Vec3 v = ReadVec(in);
      OrvSetAccData(v.x, v.y, v.z);
    } else if (cmd == "mark") {
      std::string rest;
      // The rest keeps its leading space, so "mark 7" is echoed as "mark 7".
      std::getline(in, rest);
      std::printf("mark%s\n", rest.c_str());
    } else {
      std::printf("?\n");
    }
    // Output to a pipe is normally held back in a buffer, so without this flush a host that waits
    // for each answer would stall.
    std::fflush(stdout);
  }
  return 0;
}
