// The profile menu, the name sheet for a new profile, and the moving of profiles stored in
// the older layout under their model; stored profiles that cannot be used are kept aside.
#include <QAction>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <algorithm>

#include "converter/VantrelwoodProfileManager.h"
#include "prefs/KeepFile.h"
#include "prefs/UserDefaults.h"
#include "ui/Alert.h"
#include "vantrelwood-utility/Texts.h"
#include "vantrelwood-utility/VantrelwoodController.h"

namespace qmh::vantrelwood {

namespace {

// The menu's own entries come first: 0 creates, 1 deletes and 3 stands for no profile. Everything
// from index 4 on is a stored profile and is rebuilt each time.
constexpr int kFixedProfileItems = 4;
constexpr const char* kUnreadableSuffix = ".unreadable";

// Tells model keys from profile names: "12" passes, while "", "-1" and "Studio" do not.
bool isDecimal(std::string_view key) {
    return !key.empty() && std::ranges::all_of(key, [](char c) { return c >= '0' && c <= '9'; });
}

// Compares as Unicode text, so case is also ignored for letters outside ASCII.
bool equalsIgnoringCase(std::string_view a, std::string_view b) {
    return QString::fromUtf8(a.data(), qsizetype(a.size()))
               .compare(QString::fromUtf8(b.data(), qsizetype(b.size())), Qt::CaseInsensitive) == 0;
}

}  // namespace

// Drops the old profile entries, sets the fixed ones from the device's state and adds one
// checkable entry for each profile stored for the model. Without a usable device only the fixed
// entries remain, disabled.
void VantrelwoodController::buildProfileMenu() {
    QMenu* menu = o_.profileMenu;
    if (!menu) {
        return;
    }
    // This list is a copy, so removing actions from the menu does not disturb the loop.
    const QList<QAction*> items = menu->actions();
    for (int i = kFixedProfileItems; i < items.size(); ++i) {
        menu->removeAction(items[i]);
        // The menu is rebuilt from inside an item's own action: it goes once that returns.
        items[i]->deleteLater();
    }
    // value() gives null for an index past the end, so a shorter menu is tolerated and each action
    // is tested before use.
    QAction* create = items.value(0);
    QAction* remove = items.value(1);
    QAction* none = items.value(3);
    if (!usable()) {
        for (QAction* item : {create, remove, none}) {
            if (item) {
                item->setEnabled(false);
            }
        }
        return;
    }
    const std::string& name = currentDevice_->getCurrentProfile();
    if (create) {
        create->setEnabled(true);
    }
    if (remove) {
        remove->setEnabled(!name.empty());
    }
    // This entry only shows the state: it is checked when no profile is in use and can never be
    // clicked.
    if (none) {
        none->setEnabled(false);
        none->setChecked(name.empty());
    }
    const uint64_t model = currentDevice_->getVantrelwoodModel();
    // True starts the enumeration and false asks for the next profile, until an empty result ends
    // it.
    for (auto profile = profileManager_->enumerateProfiles(model, true); profile;
         profile = profileManager_->enumerateProfiles(model, false)) {
        const QString title = QString::fromStdString(*profile);
        QAction* item = menu->addAction(literalMenuTitle(title));
        // The plain name travels as data because the visible title has been through
        // literalMenuTitle; profileChanged must look up the stored name.
        item->setData(title);
        item->setCheckable(true);
        item->setChecked(*profile == name);
        item->setEnabled(true);
        connect(item, &QAction::triggered, this, [this, item] { profileChanged(item); });
    }
}

void VantrelwoodController::profileChanged(QAction* item) {
    if (!item || !usable()) {
        return;
    }
    const std::string name = item->data().toString().toStdString();
    if (equalsIgnoringCase(name, kNoProfileTitle)) {
        return;
    }
    // Set before the load so that it is in place when the view is refreshed. The refresh runs
    // after a failed load too, with profileLoadFailed_ telling the two apart.
    loadingProfile_ = true;
    profileLoadFailed_ = !currentDevice_->initialiseFromProfile(name);
    updateViewForNewDeviceSettings();
}

void VantrelwoodController::createProfile() {
    if (!usable() || nameSheetOpen_) {
        env_.beep();
        return;
    }
    nameSheetPurpose_ = NameSheetPurpose::kCreateProfile;
    // Remembered so that createProfileDone can tell whether the box was replaced while the sheet
    // was open.
    nameSheetDevice_ = currentDevice_;
    o_.renameNotes->setText(text(20));
    o_.renameNameEntered->clear();
    runNameSheet();
}

// Only a button with tag 1 confirms. A null button, another tag or a changed or unusable device
// closes the sheet without creating anything.
void VantrelwoodController::createProfileDone(QObject* button) {
    const bool ok = button && button->property("tag").toInt() == 1;
    if (!ok || nameSheetDevice_ == nullptr || nameSheetDevice_ != currentDevice_ || !usable()) {
        closeNameSheet();
        return;
    }
    const QString name = o_.renameNameEntered->text();
    // An empty name is the one mistake that leaves the sheet open for another try.
    if (name.isEmpty()) {
        ui::runAlert(text(31), text(32), o_.mainWindow);
        return;
    }
    // The reserved title is refused before the device is asked, because profileChanged ignores an
    // entry of that name and it could never be loaded. Both refusals show the same alert and close
    // the sheet.
    if (name.compare(QString::fromUtf8(kNoProfileTitle), Qt::CaseInsensitive) == 0 ||
        !currentDevice_->createProfileOfSettings(name.toStdString())) {
        ui::runAlert(text(21), text(22), o_.mainWindow);
    }
    closeNameSheet();
}

void VantrelwoodController::deleteProfile() {
    if (!usable()) {
        return;
    }
    // A copy, so the name does not depend on the device's own string while the profile is deleted
    // and then let go.
    const std::string name = currentDevice_->getCurrentProfile();
    if (name.empty()) {
        return;
    }
    profileManager_->deleteProfile(currentDevice_->getVantrelwoodModel(), name);
    currentDevice_->stopUsingProfile();
}

void VantrelwoodController::deviceSettingsChanged() {
    buildProfileMenu();
}

// Moves top-level profiles into a group named after their model. For example, "Studio" with
// createdForDevice "12" becomes "Studio" inside the dictionary "12". Entries already grouped are
// skipped, so running it again moves nothing twice.
void VantrelwoodController::migrateHardwareProfiles() {
    // What cannot be read is kept beside the defaults before anything is written over it.
    const std::filesystem::path file = userDefaults_.path();
    bool unusable = prefs::fileIsUnusable(file);
    std::optional<plist::Value> stored = userDefaults_.valueForKey("Profiles");
    plist::Dictionary profiles;
    if (stored && stored->asDictionary()) {
        profiles = *stored->asDictionary();
    } else if (stored) {
        unusable = true;
    }
    // A model key must hold a dictionary. Any other value is replaced by an empty group, and the
    // file is marked so that the original is kept first.
    for (auto& [key, group] : profiles) {
        if (isDecimal(key) && group.asDictionary() == nullptr) {
            group = plist::Value(plist::Dictionary{});
            unusable = true;
        }
    }
    if (unusable) {
        const auto kept = prefs::keepBeside(file, kUnreadableSuffix);
        reportUnreadableProfiles(kept ? QString::fromStdString(kept->string()) : QString());
    }

    // The loop reads profiles while the moves are made in copy, so inserting and erasing cannot
    // invalidate the iteration or the references into it.
    plist::Dictionary copy = profiles;
    for (const auto& [key, entry] : profiles) {
        // Model groups are already in the new layout, and lastView is not treated as a profile.
        if (isDecimal(key) || equalsIgnoringCase(key, "lastView")) {
            continue;
        }
        const plist::Dictionary* old = entry.asDictionary();
        if (!old) {
            continue;
        }
        // Without a decimal model string there is no group to move to, so the entry stays at the
        // top level.
        const auto device = old->find("createdForDevice");
        if (device == old->end() || !device->second.asString() ||
            !isDecimal(*device->second.asString())) {
            continue;
        }
        const std::string& model = *device->second.asString();
        plist::Dictionary group;
        if (const auto there = copy.find(model); there != copy.end()) {
            if (!there->second.asDictionary()) {
                continue;
            }
            group = *there->second.asDictionary();
        }
        // A profile of that name stays where it is rather than replace the one there.
        if (group.contains(key)) {
            continue;
        }
        // The group is a copy and has to be written back. The erase cannot hit it, because key is
        // not decimal and model is.
        group.insert_or_assign(key, entry);
        copy.insert_or_assign(model, plist::Value(std::move(group)));
        copy.erase(key);
    }
    userDefaults_.setValue("Profiles", plist::Value(std::move(copy)));
    userDefaults_.synchronize();
}

void VantrelwoodController::reportUnreadableProfiles(const QString& keptPath) {
    ui::runAlert(text(0),
                 QStringLiteral("The stored profiles could not be read. They were kept in %1.")
                     .arg(keptPath),
                 o_.mainWindow);
}

}  // namespace qmh::vantrelwood
