// config/settings.cpp -- the settings store and its built-in defaults.
#include "config/settings.h"

#include <cstdlib>
#include <cstring>

#include "config/amp_gain.h"

// Has static storage, so it is zero-filled before any constructor runs; g_defaults_at_start at the
// end of this file then fills it through settings_defaults during this file's dynamic
// initialization.
Settings g_settings;

namespace {
// Choice lists; the index stored in each setting counts into these.
const MenuChoice kType        = {2, {"PostScript", "PCL", "Color PostScript", "PNG", nullptr}};
// Each choice is a default index followed by its texts and a closing null; the index counts from
// zero, so kType above starts on "Color PostScript" and kOrient on "Portrait".
const MenuChoice kOrient      = {1, {"Landscape", "Portrait", nullptr}};
const MenuChoice kWtAv        = {2, {"NO", "RMS", "VAR", "SPVAR", "SPRMS", nullptr}};
const MenuChoice kReject      = {2, {"NONE", "MEAN", "RAW", nullptr}};
const MenuChoice kRunMode     = {0, {"REAL TIME DATA", "RECORD TO DISK", "PLAY BACK FROM DISK", nullptr}};
const MenuChoice kAqm         = {0, {"Fsp", "Scor", "Repr", "SNR", "Fmp", nullptr}};
// Same texts as kAqm with another default: 4 selects "Fmp" for the primary measure, while the
// alternate measure starts on "Fsp".
const MenuChoice kPqm         = {4, {"Fsp", "Scor", "Repr", "SNR", "Fmp", nullptr}};
const MenuChoice kFilter      = {0, {"none", "zero-phase", nullptr}};
const MenuChoice kEpaHpf      = {1, {"1", "10", "30", "50", "100", "150", "300", "500", nullptr}};
const MenuChoice kEpaLpf      = {1, {"30", "100", "300", "500", "1000", "1500", "3000", "5000", nullptr}};
// Default index 4 is "150", the text that settings_amp_gain turns into a gain of 150.
const MenuChoice kEpaAgn      = {4, {"30", "50", "75", "100", "150", "200", "250", "300", nullptr}};
const MenuChoice kEpaPgn      = {0, {"1000", "50", nullptr}};
const MenuChoice kEpaAcc      = {0, {"AC", "DC", nullptr}};
const MenuChoice kEpaNtf      = {1, {"In", "Out", nullptr}};
const MenuChoice kPqmStop     = {0, {"No", "VR1 on A", "VR2 on A", "VR1 on B", "VR2 on B", nullptr}};
const MenuChoice kOkStop      = {0, {"No", "Yes", nullptr}};
const MenuChoice kPolarity    = {0, {"Normal", "Reversed", nullptr}};
// Choices that only the option dialogs show.
const MenuChoice kFirstTrack  = {0, {"PQM", "AQM", "Nsp", "Nav", nullptr}};
const MenuChoice kPoints      = {0, {"ALL", "128", "256", "512", nullptr}};
const MenuChoice kNoYes       = {0, {"No", "Yes", nullptr}};
const MenuChoice kStimPol     = {0, {"ORIGINAL", "REVERSED", nullptr}};
const MenuChoice kCorrelate   = {0, {"TEMPLATE", "REPLICATION", nullptr}};
const MenuChoice kSignalType  = {1, {"File", "Click", "Tone Burst", nullptr}};
const MenuChoice kMaskerType  = {0, {"Not Present", "Cont. Tone", "Ramp. Tone", nullptr}};
const MenuChoice kWindowType  = {1, {"Square", "Blackman", nullptr}};
const MenuChoice kCalType     = {1, {"Cavity", "In-the-Ear", nullptr}};
const MenuChoice kUnits       = {1, {"V", "Pa", nullptr}};
const MenuChoice kEar         = {0, {"Left", "Right", nullptr}};
// Index 1 makes "Normal" the default electrode polarity, although it is the second text.
const MenuChoice kElectrode   = {1, {"Reversed", "Normal", nullptr}};
}  // namespace

void settings_defaults() {
    Settings& s = g_settings;
    // Value-initialising zeroes every field first, so the fields not set below keep zero or an
    // empty text: DSP_code (the default card), stimulus, List and the patient texts.
    s = Settings{};
    s.MP_sensitivity = 5.0f;
    s.AD_sensitivity = 9400.0f;
    s.DA1_sensitivity = 1700.0f;
    s.DA2_sensitivity = 1700.0f;
    s.LS1_sensitivity = 2.0f;
    s.LS2_sensitivity = 2.0f;
    s.Refresh = 0.0f;
    s.DSP = 1;
    s.MP_channel = 0;
    // 3 sets bits 0 and 1, so recording runs on both channel A and channel B.
    s.EP_channel = 3;
    s.EP_start = 0.0f;

    std::strcpy(s.Port, "screen.ps");
    // Choice records are copied whole; their texts are string literals, which live for the whole
    // program, so the copies never point at freed storage.
    s.Type = kType;
    s.Orient = kOrient;
    std::strcpy(s.Label, "Varnehold");

    s.rate = 32000;
    s.sweeps = 20;
    s.sets = 100;
    s.size = 1024;
    s.limit = 1500.0f;
    // A window from 4 to 14 ms at 32000 Hz spans samples 128 to 448.
    s.Time1 = 4.0f;
    s.Time2 = 14.0f;
    s.Target = 68.0f;
    s.FFTkHz = 2;
    s.FFTdB = 40;
    s.Tolerance = 3.0f;
    s.chk_swps = 20;
    s.chk_atten = 31.5f;
    s.F1 = 0.0f;
    s.F2 = 0.0f;
    s.MAX_level = 70.0f;
    s.Xrange = 16.0f;
    s.Yrange = 2e-6f;
    s.Wt_Av = kWtAv;
    s.Reject_Mode = kReject;
    s.Min_Sets = 20;
    s.VR1 = 2.0f;
    s.VR2 = 3.0f;
    s.repr1 = 0.6f;
    s.repr2 = 0.9f;
    s.Tone_Freq = 1000.0f;
    s.Tone_Level = 65.0f;
    s.Run_mode = kRunMode;
    std::strcpy(s.Record_File, "record.swp");
    s.AQM = kAqm;
    s.PQM = kPqm;
    s.Filter = kFilter;
    s.Nmp = 5;
    s.NHL_level = 35.0f;
    s.EPA_HPF = kEpaHpf;
    s.EPA_LPF = kEpaLpf;
    s.EPA_AGN = kEpaAgn;
    s.EPA_PGN = kEpaPgn;
    s.EPA_ACC = kEpaAcc;
    s.EPA_NTF = kEpaNtf;
    s.PQM_Stop = kPqmStop;
    s.OK_Stop = kOkStop;
    s.Make_Template = 1;
    s.cal_atten = 11.5f;
    s.polarity = kPolarity;
    s.cal_type = 0;
    s.cal_swps = 20;
    s.chk_size = 1024;
    s.check_signal = 0;
    s.EPA_FLAG = 0;

    s.tone_rate = 32000;
    s.tone_size = 1024;
    s.tone_duration = 1.0f;

    s.first_track = kFirstTrack;
    s.points_displayed = kPoints;
    s.show_quality_measure = kNoYes;
    s.stimulus_polarity = kStimPol;
    s.correlate_with = kCorrelate;
    s.signal_type = kSignalType;
    s.masker_type = kMaskerType;
    s.window_type = kWindowType;
    s.calibration_type = kCalType;
    s.display_units = kUnits;
    s.ear = kEar;
    s.electrode_polarity = kElectrode;
    // No INI key reaches these; the values are a usable starting point for a click ABR
    // (a 100 us click, tone bursts that hold whole cycles at 1024 points and 32000 Hz).
    s.stimulus_level = 60.0f;
    s.click_duration = 0.1f;
    s.click_level = 60.0f;
    s.signal_frequency = 1000.0f;
    s.signal_level = 60.0f;
    s.signal_duration = 5;
    s.signal_start = 0.0f;
    s.masker_frequency = 1000.0f;
    s.masker_level = 40.0f;
    s.masker_duration = 10;
    s.masker_ramp = 1;

    s.patient.ear = 'L';             // follows the Ear choice's default, "Left"
}

// An index of -1 reads the gain choice currently stored in s; any other index picks that entry of
// the list.
float settings_amp_gain(const Settings& s, int index) {
    const MenuChoice& c = s.EPA_AGN;
    if (index == -1) index = c.index;
    int n = 0;
    while (n < 8 && c.choices[n]) n++;
    // An index out of range yields 1.0f, a gain that leaves values unchanged.
    if (index < 0 || index >= n) return 1.0f;
    // Parses the text as a number: "150" gives 150.0f, and a text that atof cannot read gives 0.
    return static_cast<float>(std::atof(c.choices[index]));
}

namespace {
// The store holds its defaults from the start, before any code reads it.
struct DefaultsAtStart { DefaultsAtStart() { settings_defaults(); } } g_defaults_at_start;
}  // namespace
