// Process entry of the station window: `tarvex-station [FILE]` starts a run from a station
// file; without one (or when the file is refused) the set-up dialog asks for the same settings.
// Qt takes its standard options (-platform, ...); TARVEX_HID_PLATFORM chooses the devices.

#include "platform/sources/DeviceSourceFromEnvironment.h"
#include "stationui/StationSetupDialog.h"
#include "stationui/StationSounds.h"
#include "stationui/StationWindow.h"
#include "ui/QtDialogs.h"

#include <QApplication>

#include <optional>

namespace {

// The set-up dialog until the run starts; false when the supervisor cancels.
bool setUpAndStart(StationWindow& window, TDialogs& dialogs, const StationFile& first) {
    StationSetupDialog setup(dialogs, &window);
    setup.fill(first);
    while (setup.exec() == QDialog::Accepted) {
        const std::optional<StationFile> file = setup.settings();
        if (file && window.startRun(*file))
            return true;
    }
    return false;
}

} // namespace

int main(int argc, char* argv[]) {
    QApplication application(argc, argv);
    QApplication::setApplicationName("Tarvex Station");
    auto source = platform::deviceSourceFromEnvironment();
    if (!source)
        return 2; // the reason is already on stderr
    platform::installDeviceSource(std::move(source));

    TQtDialogs dialogs;
    StationWindow window(dialogs);
    dialogs.setOwner(&window);
    StationSounds sounds;
    window.chime = [&sounds](bool ok) { sounds.play(ok); };
    window.show();

    const QStringList arguments = QApplication::arguments();
    StationFile file;
    bool started = false;
    if (arguments.size() > 1) {
        try {
            file = loadStationFile(arguments[1].toStdString());
            started = window.startRun(file);
        } catch (const StationFileError& error) {
            dialogs.ShowError(error.what());
        }
    }
    if (!started && !setUpAndStart(window, dialogs, file))
        return 1;
    return application.exec();
}
