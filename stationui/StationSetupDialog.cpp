/*
 * Lets a supervisor fill in a station file's fields, load them from an existing file, check them,
 * and then save them or start a run with them. settings is the only place the fields become a
 * StationFile. It trims each field, splits the slot lines, then renders the result with
 * stationFileText and parses it back with parseStationFile, so the dialog accepts exactly what a
 * saved file would. saveClick and startClick both call settings first and stop when it returns
 * nothing. File choices and messages all go through the TDialogs given to the constructor.
 */
#include "stationui/StationSetupDialog.h"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>

#include <fstream>

namespace {

// The object name lets each field be looked up by name.
QLineEdit* field(QWidget* parent, const char* name, const QString& placeholder) {
    auto* edit = new QLineEdit(parent);
    edit->setObjectName(name);
    edit->setPlaceholderText(placeholder);
    return edit;
}

// A line edit with a "Browse..." button that fills it from a file dialog.
QWidget* withBrowse(QLineEdit* edit, const std::function<std::string()>& ask) {
    // The row takes the edit's parent; adding the edit to the row's layout then reparents the edit
    // into the row.
    auto* row = new QWidget(edit->parentWidget());
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* browse = new QPushButton("Browse...", row);
    layout->addWidget(edit, 1);
    layout->addWidget(browse);
    // The edit is the connection's context, so the handler goes away with it; an empty answer
    // leaves the text as it was.
    QObject::connect(browse, &QPushButton::clicked, edit, [edit, ask] {
        const std::string chosen = ask();
        if (!chosen.empty())
            edit->setText(QString::fromStdString(chosen));
    });
    return row;
}

std::string text(const QLineEdit* edit) {
    // Leading and trailing blanks never reach the file.
    return edit->text().trimmed().toStdString();
}

} // namespace

StationSetupDialog::StationSetupDialog(TDialogs& dialogs, QWidget* parent)
    : QDialog(parent), dialogs_(dialogs) {
    setWindowTitle("Tarvex Station: set-up");
    auto* form = new QFormLayout;
    station_ = field(this, "station", "bench-1");
    profile_ = field(this, "profile", "tray.json");
    log_ = field(this, "log", "bench-1.csv");
    locationIds_ = field(this, "locationIds", "100-199 (empty: the profile's own)");
    ledger_ = field(this, "ledger", "postgresql://tarvex@ledger-host/tarvex (empty: none)");
    slots_ = new QPlainTextEdit(this);
    slots_->setObjectName("slots");
    slots_->setPlaceholderText("1-1.1 = A1\n1-1.2 = A2");
    form->addRow("Station", station_);
    // The profile is chosen as a file to open, the log as a file to save; both are asked for
    // starting from ".".
    form->addRow("Profile", withBrowse(profile_, [this] { return dialogs_.AskOpenFileName("."); }));
    form->addRow("Log", withBrowse(log_, [this] { return dialogs_.AskSaveFileName("."); }));
    form->addRow("Location IDs", locationIds_);
    form->addRow("Ledger", ledger_);
    form->addRow("Slots (port = name)", slots_);

    auto* buttons = new QDialogButtonBox(this);
    auto* save = buttons->addButton("Save As...", QDialogButtonBox::ActionRole);
    // Start has its own handler, which accepts only once settings passes; the box's accepted
    // signal is not connected, so no other path accepts the dialog.
    auto* start = buttons->addButton("Start", QDialogButtonBox::AcceptRole);
    buttons->addButton(QDialogButtonBox::Cancel);
    save->setObjectName("saveButton");
    start->setObjectName("startButton");
    connect(save, &QPushButton::clicked, this, [this] { saveClick(); });
    connect(start, &QPushButton::clicked, this, [this] { startClick(); });
    // Cancel rejects without checking anything.
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addWidget(buttons);
    resize(640, 420);
}

void StationSetupDialog::fill(const StationFile& file) {
    station_->setText(QString::fromStdString(file.station));
    profile_->setText(QString::fromStdString(file.profile));
    log_->setText(QString::fromStdString(file.log));
    locationIds_->setText(QString::fromStdString(file.locationIds));
    ledger_->setText(QString::fromStdString(file.ledger));
    QStringList lines;
    // One line per slot, in the file's order, in the "port = name" form that settings reads back.
    for (const auto& [port, label] : file.slotLabels)
        lines << QString::fromStdString(port + " = " + label);
    slots_->setPlainText(lines.join('\n'));
}

std::optional<StationFile> StationSetupDialog::settings() {
    StationFile file;
    file.station = text(station_);
    file.profile = text(profile_);
    file.log = text(log_);
    file.locationIds = text(locationIds_);
    file.ledger = text(ledger_);
    const QStringList lines = slots_->toPlainText().split('\n');
    for (int number = 0; number < lines.size(); ++number) {
        const QString line = lines[number].trimmed();
        if (line.isEmpty())
            continue;
        // Splits at the first '=', so a name may itself hold one: "1-1.1 = A=1" gives port 1-1.1
        // and name A=1.
        const int equals = line.indexOf('=');
        if (equals < 0) {
            dialogs_.ShowError(QString("Slots, line %1: write each slot as \"port = name\".")
                                   .arg(number + 1)
                                   .toStdString());
            return std::nullopt;
        }
        file.slotLabels.emplace_back(line.left(equals).trimmed().toStdString(),
                                     line.mid(equals + 1).trimmed().toStdString());
    }
    // The rules are the file's: what the dialog would save is checked as a file would be.
    try {
        // The parsed result is thrown away; all that matters is whether parsing throws.
        parseStationFile(stationFileText(file));
    } catch (const StationFileError& error) {
        dialogs_.ShowError(std::string("The set-up is refused: ") + error.what() + ".");
        return std::nullopt;
    }
    return file;
}

void StationSetupDialog::saveClick() {
    const std::optional<StationFile> file = settings();
    if (!file)
        return;
    const std::string path = dialogs_.AskSaveFileName(".");
    if (path.empty())
        return;
    // trunc replaces an existing file whole; binary writes the text's line endings exactly as
    // stationFileText made them.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << stationFileText(*file);
    // A failed open or write shows up in the stream state at the flush; success shows nothing.
    if (!out.flush())
        dialogs_.ShowError("Cannot write the station file " + path + ".");
}

void StationSetupDialog::startClick() {
    // When the setup is refused, the dialog stays open with the message already shown.
    if (settings())
        accept();
}
