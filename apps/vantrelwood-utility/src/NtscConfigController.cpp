/*
 * Drives the sheet that adjusts NTSC video levels and audio gains of a VantrelwoodDevice. Each
 * gain and level is a keyed value paired with a mirror of what the device is known to hold.
 * openSheetForInstance() chooses the tabs, loads mirrors and values from the device and then turns
 * observing on, so that loading does not count as an edit. After that, setValueForKey() leads to
 * observeValueForKeyPath(), whose handlers write to the device where value and mirror differ and
 * update the mirror on success. closeSheetForInstance() turns observing off.
 */
#include "vantrelwood-utility/NtscConfigController.h"

#include <QCheckBox>
#include <QDialog>
#include <QLabel>
#include <QTabWidget>
#include <array>
#include <cmath>

#include "NtscConfigSheet.h"
#include "converter/PlatformAbstraction.h"
#include "converter/VantrelwoodDevice.h"
#include "ui/Alert.h"

namespace qmh::vantrelwood {

namespace {

constexpr uint64_t kErrorTitle = 0;
constexpr uint64_t kVideoLevelsFailed = 34;
constexpr uint64_t kAudioGainFailed = 35;
constexpr uint32_t kDriverPortAesIn = 3;
constexpr uint32_t kDriverPortAesOut = 4;

// The order is fixed: luma, common chroma, Cb, Cr. writeComponentGains() picks positions 0, 2 and
// 3, and the loops rely on chroma coming before Cb and Cr. The input list must keep the same
// order.
constexpr std::array kOutputGains = {"videoOutGain", "chromaOutGain", "cbOutGain", "crOutGain"};
constexpr std::array kInputGains = {"videoInGain", "chromaInGain", "cbInGain", "crInGain"};
// Ordered by channel, since the position is also the argument position in the device calls. The
// first entry is the one that moves the others when the channels are ganged.
constexpr std::array kAnalogInputLevels = {
    "analogAudioInputReferenceCh1", "analogAudioInputReferenceCh2", "analogAudioInputReferenceCh3",
    "analogAudioInputReferenceCh4"};
constexpr std::array kAnalogOutputLevels = {
    "analogAudioOutputReferenceCh1", "analogAudioOutputReferenceCh2",
    "analogAudioOutputReferenceCh3", "analogAudioOutputReferenceCh4"};
constexpr char kAesInLevel[] = "aesAudioInputReference";
constexpr char kAesOutLevel[] = "aesAudioOutputReference";
constexpr std::array kFlags = {"disableAGConLevelChange",
                               "enableAnalogCh2",
                               "enableAnalogCh3",
                               "enableAnalogCh4",
                               "enableVideoInputGainAdjustment",
                               "allowIndependentChromaControls",
                               "independentInputChromaControlsInUse",
                               "independentOutputChromaControlsInUse",
                               "enableInterface",
                               "showAudioGainWarning",
                               "enableAESRefIn",
                               "enableAESRefOut"};
// Each gain and level key with its mirror: what the box is known to hold.
struct MirroredKey {
    const char* key;
    const char* mirror;
};
// The constructor fills levels_ from this table. value(), mirror() and setMirror() look keys up
// with at(), which throws for a key that is not listed here.
constexpr MirroredKey kMirroredKeys[] = {
    {"videoInGain", "hardwareVideoInGain"},
    {"chromaInGain", "hardwareChromaInGain"},
    {"cbInGain", "hardwareCbInGain"},
    {"crInGain", "hardwareCrInGain"},
    {"videoOutGain", "hardwareVideoOutGain"},
    {"chromaOutGain", "hardwareChromaOutGain"},
    {"cbOutGain", "hardwareCbOutGain"},
    {"crOutGain", "hardwareCrOutGain"},
    {"analogAudioInputReferenceCh1", "hardwareAnalogAudioInputReferenceCh1"},
    {"analogAudioInputReferenceCh2", "hardwareAnalogAudioInputReferenceCh2"},
    {"analogAudioInputReferenceCh3", "hardwareAnalogAudioInputReferenceCh3"},
    {"analogAudioInputReferenceCh4", "hardwareAnalogAudioInputReferenceCh4"},
    {"analogAudioOutputReferenceCh1", "hardwareAnalogAudioOutputReferenceCh1"},
    {"analogAudioOutputReferenceCh2", "hardwareAnalogAudioOutputReferenceCh2"},
    {"analogAudioOutputReferenceCh3", "hardwareAnalogAudioOutputReferenceCh3"},
    {"analogAudioOutputReferenceCh4", "hardwareAnalogAudioOutputReferenceCh4"},
    {"aesAudioInputReference", "hardwareAesAudioInputReference"},
    {"aesAudioOutputReference", "hardwareAesAudioOutputReference"},
};

// Model ids whose tabs differ.
constexpr uint32_t kModelNoAudioA = 0;
constexpr uint32_t kModelNoAudioB = 3;
constexpr uint32_t kModelFourChannels = 5;
constexpr uint32_t kModelTwoChannels = 6;

QString text(uint64_t id) {
    return QString::fromUtf8(PlatformAbstraction::getString(0, id, 0));
}

template <size_t N>
bool contains(const std::array<const char*, N>& keys, const QString& key) {
    for (const char* k : keys) {
        if (key == QLatin1String(k)) {
            return true;
        }
    }
    return false;
}

_VantrelwoodPort compositePort(uint32_t direction) {
    return {kPortType_AnalogVideoComposite, direction, 0, 0};
}

}  // namespace

NtscConfigController::NtscConfigController(QWidget* mainWindow) {
    // The maps are filled before the sheet is made, because the sheet is handed this object and a
    // key not yet in the maps reads as an empty QVariant.
    for (const MirroredKey& k : kMirroredKeys) {
        levels_[k.key] = {0.0, 0.0, k.mirror};
        mirrorOwners_[k.mirror] = k.key;
    }
    for (const char* k : kFlags) {
        flags_[k] = false;
    }
    // Starts on, so that the first change of an input gain switches AGC off; see
    // videoInputGainChanged().
    flags_["disableAGConLevelChange"] = true;
    o_ = makeNtscConfigSheet(mainWindow, this);
    awakeFromNib();
}

void NtscConfigController::awakeFromNib() {
    // The audio pages are found by object name and remembered, because configureAudioTabs() may
    // take them out of the tab view, where they could not be looked up again.
    for (int i = 0; i < o_.tabView->count(); ++i) {
        QWidget* tab = o_.tabView->widget(i);
        if (tab->objectName() == QLatin1String(kAudioLevelsTab)) {
            audioLevelsTabViewItem_ = tab;
        } else if (tab->objectName() == QLatin1String(kAudioLevels2Tab)) {
            audioLevels2TabViewItem_ = tab;
        }
    }
    audioLevelsTabVisible_ = true;
    audioLevels2TabVisible_ = true;
}

// Gives direct access to the stored number. Assigning through it emits no signal and runs no
// observer, which audioLevelChanged() uses to move several channels with one device write.
double& NtscConfigController::value(const char* key) {
    return levels_.at(key).value;
}

double NtscConfigController::mirror(const char* key) const {
    return levels_.at(key).hardware;
}

// Takes the key of the value, not of the mirror, but the signal carries the mirror's key, so that
// whatever follows the mirror is refreshed.
void NtscConfigController::setMirror(const char* key, double v) {
    Level& level = levels_.at(key);
    level.hardware = v;
    emit valueChangedForKey(QLatin1String(level.mirrorKey));
}

bool NtscConfigController::flag(const char* key) const {
    return flags_.at(key);
}

void NtscConfigController::setFlag(const char* key, bool on) {
    setValueForKey(key, on);
}

// Looks through values, flags, the input source and then the mirrors by their own names. An
// unknown key gives an invalid QVariant rather than an error.
QVariant NtscConfigController::valueForKey(const QString& key) const {
    if (auto it = levels_.find(key); it != levels_.end()) {
        return it->second.value;
    }
    if (auto it = flags_.find(key); it != flags_.end()) {
        return it->second;
    }
    if (key == QLatin1String("analogVideoInputSource")) {
        return analogVideoInputSource_;
    }
    if (auto it = mirrorOwners_.find(key); it != mirrorOwners_.end()) {
        return levels_.at(it->second).hardware;
    }
    return {};
}

void NtscConfigController::setValueForKey(const QString& key, const QVariant& v) {
    if (auto it = levels_.find(key); it != levels_.end()) {
        // The value is stored and announced before the observer runs, so the handlers already see
        // the new number. An unchanged value is not filtered out here; the handlers find that out
        // by comparing with the mirror.
        it->second.value = v.toDouble();
        emit valueChangedForKey(key);
        if (observing_) {
            observeValueForKeyPath(key);
        }
        return;
    }
    if (auto it = flags_.find(key); it != flags_.end()) {
        it->second = v.toBool();
        emit valueChangedForKey(key);
        return;
    }
    // Setting a mirror key changes just the record of what the device holds. It runs no observer
    // and writes nothing to the device.
    if (auto it = mirrorOwners_.find(key); it != mirrorOwners_.end()) {
        setMirror(it->second.toLatin1().constData(), v.toDouble());
        return;
    }
    if (key == QLatin1String("analogVideoInputSource")) {
        analogVideoInputSource_ = v.toUInt();
        emit valueChangedForKey(key);
    }
}

void NtscConfigController::failed(uint64_t messageId) {
    ui::runAlert(text(kErrorTitle), text(messageId), o_.ntscConfigSheet);
}

void NtscConfigController::showAudioTab(QWidget* tab, bool& visible, bool show) {
    if (!tab) {
        return;
    }
    const int at = o_.tabView->indexOf(tab);
    if (show && at < 0) {
        // Removing a tab loses its label, so the page's window title supplies it again. Position 1
        // puts either audio page right after the first tab.
        o_.tabView->insertTab(1, tab, tab->windowTitle());
    } else if (!show && at >= 0) {
        o_.tabView->removeTab(at);
        // Kept, hidden, by the sheet for a later showing.
        tab->setParent(o_.ntscConfigSheet);
        tab->hide();
    }
    visible = show;
}

// At most one of the two audio pages is shown. Models 0 and 3 get neither, 5 and 6 get the second
// page with four or two channels enabled, and the rest get the first page. The choice also affects
// writing: while the first page is visible, audioLevelChanged() gangs the four channels.
void NtscConfigController::configureAudioTabs(uint32_t model) {
    if (model == kModelNoAudioA || model == kModelNoAudioB) {
        showAudioTab(audioLevelsTabViewItem_, audioLevelsTabVisible_, false);
        showAudioTab(audioLevels2TabViewItem_, audioLevels2TabVisible_, false);
    } else if (model == kModelFourChannels || model == kModelTwoChannels) {
        showAudioTab(audioLevelsTabViewItem_, audioLevelsTabVisible_, false);
        showAudioTab(audioLevels2TabViewItem_, audioLevels2TabVisible_, true);
        setFlag("enableAnalogCh2", true);
        setFlag("enableAnalogCh3", model == kModelFourChannels);
        setFlag("enableAnalogCh4", model == kModelFourChannels);
    } else {
        showAudioTab(audioLevelsTabViewItem_, audioLevelsTabVisible_, true);
        showAudioTab(audioLevels2TabViewItem_, audioLevels2TabVisible_, false);
    }
}

void NtscConfigController::openSheetForInstance(VantrelwoodDevice* device,
                                                uint32_t analogVideoInputSrc, QWidget* window,
                                                QObject* /*delegate*/) {
    currentDevice_ = device;
    configureAudioTabs(device->getVantrelwoodModel());
    uint32_t count = 0;
    // The port counts as present when the query succeeds and reports at least one. initialiseUI()
    // reads the AES gains according to these two flags, so they must be set before it runs.
    setFlag("enableAESRefIn", device->getCountOfPortType(kDriverPortAesIn, &count) && count != 0);
    count = 0;
    setFlag("enableAESRefOut", device->getCountOfPortType(kDriverPortAesOut, &count) && count != 0);
    o_.windowTitle->setText(
        QString::fromLatin1(kNtscSheetTitleFormat)
            .replace(QLatin1String("%@"), QString::fromStdU16String(device->getDefaultName())));
    // Must come before initialiseUI(), because setupVideoGainSliders() uses the source to decide
    // which input gains to read.
    setValueForKey("analogVideoInputSource", analogVideoInputSrc);
    // The range test needs the adjustable sources to have adjacent numbers from component to
    // S-Video. For a source outside it, the input gains are shown as 0 and are not written.
    setFlag("enableVideoInputGainAdjustment", analogVideoInputSrc >= kAnalogInputComponent &&
                                                  analogVideoInputSrc <= kAnalogInputSVideo);
    // The sheet opens even when this fails, but then enableInterface stays false.
    initialiseUI();
    observing_ = true;
    ntscConfigSheetOpen_ = true;
    if (window && o_.ntscConfigSheet->parentWidget() != window) {
        // The flags are passed along because setParent() with the parent alone would reset them,
        // and the sheet would no longer be a window.
        o_.ntscConfigSheet->setParent(window, o_.ntscConfigSheet->windowFlags());
    }
    o_.ntscConfigSheet->open();
}

void NtscConfigController::closeSheetForInstance(QObject* /*sender*/) {
    if (!ntscConfigSheetOpen_) {
        return;
    }
    // From here on setValueForKey() changes stored values without reaching the device.
    observing_ = false;
    o_.ntscConfigSheet->done(0);
    o_.ntscConfigSheet->hide();
    ntscConfigSheetOpen_ = false;
}

void NtscConfigController::disableUI() {
    setFlag("enableInterface", false);
}

// Loads the device's state into the sheet. The steps are chained through ok: after a failure the
// remaining reads are skipped and a single alert is shown at the end. The interface is disabled
// first and enabled again when everything has been read, so a partly loaded sheet cannot be
// edited.
bool NtscConfigController::initialiseUI() {
    disableUI();
    VantrelwoodDevice* d = currentDevice_;
    _VantrelwoodPort in = compositePort(kPortDirection_In);
    _VantrelwoodPort out = compositePort(kPortDirection_Out);
    bool inSmpte = false, outSmpte = false;
    double setup = 0.0;
    std::array<double, 4> ins{}, outs{};
    bool ok = d->getNtscLevels(&in, &inSmpte) && d->getNtscLevels(&out, &outSmpte);
    // The output follows the input; a correction that fails counts as a failed read.
    if (ok && inSmpte != outSmpte) {
        ok = d->setNtscLevels(&out, inSmpte);
    }
    if (ok) {
        // The checkbox stands for Betacam levels, the opposite of the SMPTE flag the device
        // reports.
        o_.ntscBetacamLevelsCheckbox->setChecked(!inSmpte);
        ok = d->getNtscSetup(&setup);
    }
    if (ok) {
        // An exact comparison: a setup other than kNtscSetupOn shows as unchecked.
        o_.ntscSetupCheckbox->setChecked(setup == kNtscSetupOn);
        ok = d->getAnalogAudioInputGain(&ins[0], &ins[1], &ins[2], &ins[3]) &&
             d->getAnalogAudioOutputGain(&outs[0], &outs[1], &outs[2], &outs[3]);
    }
    if (ok) {
        // Mirrors are set before the values, so the two already agree when setValueForKey() runs
        // and audioLevelChanged() would see nothing to write.
        for (size_t i = 0; i < 4; ++i) {
            setMirror(kAnalogInputLevels[i], ins[i]);
            setMirror(kAnalogOutputLevels[i], outs[i]);
        }
        ok = setupVideoGainSliders();
    }
    if (ok) {
        for (size_t i = 0; i < 4; ++i) {
            setValueForKey(kAnalogInputLevels[i], ins[i]);
            setValueForKey(kAnalogOutputLevels[i], outs[i]);
        }
        // Stays 0 when the device has no such AES port, so the level shows 0. It is put back to 0
        // before the output read, or the input gain would appear as the output level.
        double aes = 0.0;
        if (flag("enableAESRefIn")) {
            ok = d->getAESAudioInputGain(&aes);
            if (ok) {
                setMirror(kAesInLevel, aes);
            }
        }
        if (ok) {
            setValueForKey(kAesInLevel, aes);
            aes = 0.0;
            if (flag("enableAESRefOut")) {
                ok = d->getAESAudioOutputGain(&aes);
                if (ok) {
                    setMirror(kAesOutLevel, aes);
                }
            }
        }
        if (ok) {
            setValueForKey(kAesOutLevel, aes);
        }
    }
    if (!ok) {
        failed(kVideoLevelsFailed);
        return false;
    }
    setFlag("enableInterface", true);
    return true;
}

// Reads the video gains into the mirrors first and copies them into the values at the end, after
// all reads have succeeded. The flags for independent chroma are also set before the values,
// because the gain handlers decide by them.
bool NtscConfigController::setupVideoGainSliders() {
    VantrelwoodDevice* d = currentDevice_;
    if (flag("enableVideoInputGainAdjustment")) {
        if (analogVideoInputSource_ == kAnalogInputComponent) {
            double y = 0.0, cb = 0.0, cr = 0.0;
            if (!d->getAnalogComponentInGain(&y, &cb, &cr)) {
                return false;
            }
            setMirror("videoInGain", y);
            setMirror("cbInGain", cb);
            setMirror("crInGain", cr);
            setFlag("allowIndependentChromaControls", true);
            // Equal Cb and Cr can be shown as one chroma gain, so 1.5 and 1.5 give chroma 1.5 with
            // independent control off. With 1.5 and 2.0 independent control goes on and the common
            // chroma shows 0.
            const bool same = cb == cr;
            setFlag("independentInputChromaControlsInUse", !same);
            setMirror("chromaInGain", same ? cb : 0.0);
        } else {
            double luma = 0.0, chroma = 0.0;
            const bool ok = analogVideoInputSource_ == kAnalogInputComposite
                                ? d->getAnalogCompositeInGain(&luma, &chroma)
                                : d->getAnalogSVideoInGain(&luma, &chroma);
            if (!ok) {
                return false;
            }
            // Composite and S-Video have a single chroma gain, which is copied to Cb and Cr so
            // that all three agree.
            setFlag("allowIndependentChromaControls", false);
            setFlag("independentInputChromaControlsInUse", false);
            setMirror("videoInGain", luma);
            setMirror("chromaInGain", chroma);
            setMirror("cbInGain", chroma);
            setMirror("crInGain", chroma);
        }
    } else {
        for (const char* k : kInputGains) {
            setMirror(k, 0.0);
        }
    }
    // The output gains are read whatever the input source is.
    double y = 0.0, cb = 0.0, cr = 0.0;
    if (!d->getAnalogComponentOutGain(&y, &cb, &cr)) {
        return false;
    }
    setMirror("videoOutGain", y);
    setMirror("cbOutGain", cb);
    setMirror("crOutGain", cr);
    // Not-a-number compares unequal, so it counts as different.
    const bool same = cb == cr;
    setFlag("independentOutputChromaControlsInUse", !same);
    setMirror("chromaOutGain", same ? cb : 0.0);
    for (const auto* keys : {&kInputGains, &kOutputGains}) {
        for (const char* k : *keys) {
            setValueForKey(k, mirror(k));
        }
    }
    return true;
}

// Writes luma, Cb and Cr in one call, since the device takes them together; the common chroma at
// position 1 has no device gain of its own here. Returns false when nothing differs from the
// mirrors and true when a write was tried, even if it failed. After a failure the mirrors keep the
// old numbers, so the next change tries again.
bool NtscConfigController::writeComponentGains(bool output) {
    const auto& k = output ? kOutputGains : kInputGains;
    if (value(k[0]) == mirror(k[0]) && value(k[2]) == mirror(k[2]) && value(k[3]) == mirror(k[3])) {
        return false;
    }
    const bool ok =
        output ? currentDevice_->setAnalogComponentOutGain(value(k[0]), value(k[2]), value(k[3]))
               : currentDevice_->setAnalogComponentInGain(value(k[0]), value(k[2]), value(k[3]));
    if (ok) {
        setMirror(k[0], value(k[0]));
        setMirror(k[2], value(k[2]));
        setMirror(k[3], value(k[3]));
    } else {
        failed(kVideoLevelsFailed);
    }
    return true;
}

void NtscConfigController::videoOutputGainChanged(const QString& key) {
    if (!flag("independentOutputChromaControlsInUse")) {
        // With linked chroma, Cb and Cr change as a result of the common chroma and are left to
        // it. Setting chroma to 2 sets Cb and Cr to 2 through setValueForKey(); each of those
        // nested calls returns here, and then a single device write sends luma, 2 and 2.
        if (key == QLatin1String("cbOutGain") || key == QLatin1String("crOutGain")) {
            return;
        }
        if (key == QLatin1String("chromaOutGain")) {
            setValueForKey("cbOutGain", value("chromaOutGain"));
            setValueForKey("crOutGain", value("chromaOutGain"));
        }
    }
    if (writeComponentGains(true)) {
        // Follows each attempted component write, including one that failed, and is skipped when
        // no gain differed.
        currentDevice_->setAnalogCompositeOutGain(0.0, 0.0);
    }
    updateAudioWarning();
}

// Treats the source types differently. Component input works like the output, with linked or
// independent Cb and Cr. Composite and S-Video have one chroma, so there Cb and Cr merely follow
// it, and just luma and chroma are compared and written. Without an adjustable source no gain is
// written.
void NtscConfigController::videoInputGainChanged(const QString& key) {
    if (!flag("enableVideoInputGainAdjustment")) {
        updateAudioWarning();
        return;
    }
    const bool cbOrCr = key == QLatin1String("cbInGain") || key == QLatin1String("crInGain");
    if (analogVideoInputSource_ == kAnalogInputComponent) {
        if (!flag("independentInputChromaControlsInUse")) {
            // Nested calls made by the chroma step below end here, so linked Cb and Cr cause one
            // write instead of three.
            if (cbOrCr) {
                return;
            }
            if (key == QLatin1String("chromaInGain")) {
                setValueForKey("cbInGain", value("chromaInGain"));
                setValueForKey("crInGain", value("chromaInGain"));
            }
        }
        writeComponentGains(false);
    } else {
        if (cbOrCr) {
            return;
        }
        if (key == QLatin1String("chromaInGain")) {
            setValueForKey("cbInGain", value("chromaInGain"));
            setValueForKey("crInGain", value("chromaInGain"));
        }
        if (value("videoInGain") != mirror("videoInGain") ||
            value("chromaInGain") != mirror("chromaInGain")) {
            const double y = value("videoInGain"), c = value("chromaInGain");
            // The range test in openSheetForInstance() and the component branch above leave
            // S-Video and composite as the possible sources here.
            const bool ok = analogVideoInputSource_ == kAnalogInputSVideo
                                ? currentDevice_->setAnalogSVideoInGain(y, c)
                                : currentDevice_->setAnalogCompositeInGain(y, c);
            if (ok) {
                setMirror("videoInGain", y);
                setMirror("chromaInGain", c);
            } else {
                failed(kVideoLevelsFailed);
            }
        }
    }
    // The flag makes this happen once: the first input gain change switches AGC off and clears the
    // flag, so later changes leave AGC alone until resetVideoLevels() sets the flag again.
    if (flag("disableAGConLevelChange")) {
        currentDevice_->setAnalogVideoInputAGCenabled(false);
        setFlag("disableAGConLevelChange", false);
    }
    updateAudioWarning();
}

// Writes one changed audio level to the device. An analog change sends all four channels of its
// direction, because the device call takes them together; an AES change sends a single gain. The
// mirrors end up with the new numbers on success and with the old ones on failure, while the
// values keep what was entered.
void NtscConfigController::audioLevelChanged(const QString& key) {
    const QByteArray k = key.toLatin1();
    if (value(k.constData()) == mirror(k.constData())) {
        return;
    }
    const bool input = contains(kAnalogInputLevels, key);
    const bool output = contains(kAnalogOutputLevels, key);
    bool ok = true;
    if (input || output) {
        const auto& keys = input ? kAnalogInputLevels : kAnalogOutputLevels;
        // Saved because ganging changes the mirrors of channels 2 to 4 before the device has
        // accepted the write.
        std::array<double, 4> old{};
        for (size_t i = 0; i < 4; ++i) {
            old[i] = mirror(keys[i]);
        }
        // The ganged tab moves all four channels with the first.
        if (key == QLatin1String(keys[0]) && audioLevelsTabVisible_) {
            for (size_t i = 1; i < 4; ++i) {
                // Assigned through value() rather than setValueForKey(), which would run this
                // handler and a device write for each channel. With channel 1 going from 0 to 2,
                // channels 2 to 4 and their mirrors become 2 first, and then one call sends 2, 2,
                // 2, 2. If it fails, the four mirrors return to their saved numbers.
                value(keys[i]) = value(keys[0]);
                setMirror(keys[i], value(keys[0]));
                emit valueChangedForKey(keys[i]);
            }
        }
        double v[4] = {value(keys[0]), value(keys[1]), value(keys[2]), value(keys[3])};
        ok = input ? currentDevice_->setAnalogAudioInputGain(v[0], v[1], v[2], v[3])
                   : currentDevice_->setAnalogAudioOutputGain(v[0], v[1], v[2], v[3]);
        if (!ok) {
            for (size_t i = 0; i < 4; ++i) {
                setMirror(keys[i], old[i]);
            }
        }
    } else {
        // Video gains are sorted out in observeValueForKeyPath() and analog levels above, so a key
        // that is not the AES input must be the AES output.
        const bool aesIn = key == QLatin1String(kAesInLevel);
        ok = aesIn ? currentDevice_->setAESAudioInputGain(value(kAesInLevel))
                   : currentDevice_->setAESAudioOutputGain(value(kAesOutLevel));
    }
    if (ok) {
        setMirror(k.constData(), value(k.constData()));
    } else {
        failed(kAudioGainFailed);
    }
    updateAudioWarning();
}

// The warning is on as soon as one of the ten levels, four analog inputs, four analog outputs and
// the two AES ones, is not exactly 0.
void NtscConfigController::updateAudioWarning() {
    bool allZero = true;
    for (const auto* keys : {&kAnalogInputLevels, &kAnalogOutputLevels}) {
        for (const char* k : *keys) {
            allZero = allZero && value(k) == 0.0;
        }
    }
    allZero = allZero && value(kAesInLevel) == 0.0 && value(kAesOutLevel) == 0.0;
    // Set just when it changes, so that dragging a level does not emit the same flag again and
    // again.
    if (flag("showAudioGainWarning") != !allZero) {
        setFlag("showAudioGainWarning", !allZero);
    }
}

// Sends a changed key to its handler. Video gains are tested first, so the keys of levels_ that
// remain are the audio levels. Without a device there is nothing to write to.
void NtscConfigController::observeValueForKeyPath(const QString& keyPath) {
    if (!currentDevice_) {
        return;
    }
    if (contains(kOutputGains, keyPath)) {
        videoOutputGainChanged(keyPath);
    } else if (contains(kInputGains, keyPath)) {
        videoInputGainChanged(keyPath);
    } else if (levels_.count(keyPath)) {
        audioLevelChanged(keyPath);
    }
}

void NtscConfigController::ntscLevelsChanged(QObject* /*sender*/) {
    _VantrelwoodPort in = compositePort(kPortDirection_In);
    _VantrelwoodPort out = compositePort(kPortDirection_Out);
    // The checkbox means Betacam, so it is inverted for the device. Input and output get the same
    // setting, as initialiseUI() expects; the output is written after the input has succeeded.
    const bool smpte = !o_.ntscBetacamLevelsCheckbox->isChecked();
    if (!currentDevice_->setNtscLevels(&in, smpte) || !currentDevice_->setNtscLevels(&out, smpte)) {
        failed(kVideoLevelsFailed);
        // The interface then stays disabled until initialiseUI() succeeds again, which normally
        // means opening the sheet anew.
        disableUI();
    }
}

void NtscConfigController::ntscSetupChanged(QObject* /*sender*/) {
    // Unchecked is written as 0.0, which initialiseUI() reads back as unchecked.
    if (!currentDevice_->setNtscSetup(o_.ntscSetupCheckbox->isChecked() ? kNtscSetupOn : 0.0)) {
        failed(kVideoLevelsFailed);
        disableUI();
    }
}

// Works through setValueForKey(), so while the sheet is observed each level that is not yet 0 is
// written like an edit. With ganged channels, channel 1 takes the other three along, and their own
// turns then find value and mirror equal and write nothing.
void NtscConfigController::resetAudioLevels(QObject* /*sender*/) {
    for (const auto* keys : {&kAnalogInputLevels, &kAnalogOutputLevels}) {
        for (const char* k : *keys) {
            setValueForKey(k, 0.0);
        }
    }
    // AES levels are reset just for ports the device has, so no gain is written to a missing one.
    if (flag("enableAESRefIn")) {
        setValueForKey(kAesInLevel, 0.0);
    }
    if (flag("enableAESRefOut")) {
        setValueForKey(kAesOutLevel, 0.0);
    }
}

void NtscConfigController::resetVideoLevels(QObject* /*sender*/) {
    for (const auto* keys : {&kInputGains, &kOutputGains}) {
        // Chroma comes before Cb and Cr in both lists, so with linked chroma it brings them to 0
        // and their own turns have nothing left to do.
        for (const char* k : *keys) {
            setValueForKey(k, 0.0);
        }
    }
    // Must follow the loop, because setting an input gain there can switch AGC off through
    // videoInputGainChanged(). Turning the flag on afterwards lets the next input gain change
    // switch AGC off again.
    if (currentDevice_) {
        currentDevice_->setAnalogVideoInputAGCenabled(true);
    }
    setFlag("disableAGConLevelChange", true);
}

}  // namespace qmh::vantrelwood
