#pragma once

// Every sentence the page may show the player, in the words it has always
// used. Details that follow them (system error texts, HTTP failure
// descriptions, archive reader texts) come from below.

namespace launcher::texts {

// Any command.
inline constexpr const char* kSettingsNotSaved = "Не удалось сохранить настройки: ";  // the system error text follows
inline constexpr const char* kInternalError = "Внутренняя ошибка";  // ": " and the exception's text may follow
inline constexpr const char* kNoGameFolder = "Путь к игре не указан";

// Downloads.
inline constexpr const char* kDownloadFailedOf = "Ошибка загрузки ";  // the file's path, ": " and the detail follow
inline constexpr const char* kDownloadFailed = "Ошибка загрузки: ";   // the detail follows
inline constexpr const char* kPathOutsideGameFolder = "путь файла ведёт за пределы папки игры";
inline constexpr const char* kUnaskedPart = "сервер прислал не ту часть файла";
inline constexpr const char* kChecksumMismatch = "контрольная сумма не совпадает";
inline constexpr const char* kArchiveDamaged = "Архив повреждён: контрольная сумма не совпала, файл удалён";
inline constexpr const char* kHttpStatus = "HTTP ";  // the status and its reason phrase follow
inline constexpr const char* kGameFolderBusy = "Загрузка файлов в папку игры уже идёт";
inline constexpr const char* kFileBusy = "Загрузка в этот файл уже идёт";
inline constexpr const char* kBadFileNameInUrl = "Недопустимое имя файла в адресе загрузки: ";  // the URL follows
inline constexpr const char* kNotEnoughSpace = "Недостаточно места на диске: нужно ";  // the size needed follows,
inline constexpr const char* kSpaceAvailable =
    ", свободно ";  // then this and the size free, both as the page writes sizes

// Verification and unpacking.
inline constexpr const char* kVerificationFailed = "verification job failed: ";  // the exception's text follows
inline constexpr const char* kUnpacking = "Распаковка...";
inline constexpr const char* kUnpackingBroke = "Extraction ended abnormally: ";  // the exception's text follows

// The game folder.
inline constexpr const char* kGameFolderPickerTitle = "Выберите папку с игрой (где лежит Emberfall.exe)";
inline constexpr const char* kDownloadFolderPickerTitle = "Выберите папку для загрузки клиента";
inline constexpr const char* kNoExecutableHere = "Emberfall.exe не найден в этой папке";
inline constexpr const char* kNoExecutable = "Emberfall.exe не найден";
inline constexpr const char* kFolderNotDeletable = "Недопустимая папка";
inline constexpr const char* kCouldNotDelete =
    "Не удалось удалить ";  // the folder, ": " and the system error text follow
inline constexpr const char* kNoAccountFolder = "no WTF/Account";

// Add-ons.
inline constexpr const char* kBadAddonFolderName =
    "Недопустимое имя папки аддона: ожидается одно имя папки без разделителей пути";
inline constexpr const char* kAddonNotInArchive = "В архиве нет файлов аддона ";  // the add-on's folder follows

// Self-update.
inline constexpr const char* kUpdateNotHttps = "Обновление загружается только по защищённой ссылке (https://)";
inline constexpr const char* kUpdateRequestFailed = "Download failed: ";  // the failure description follows
inline constexpr const char* kUpdateReadFailed = "Read failed: ";         // the failure description follows
inline constexpr const char* kUpdateServerReturned = "Server returned ";  // the status and its reason phrase follow
inline constexpr const char* kUpdateWriteFailed = "Write failed: ";       // the system error text follows
inline constexpr const char* kInstallerNotStarted = "Не удалось запустить установщик: ";  // why follows
inline constexpr const char* kUpdateSignatureRejected = "Подпись обновления не прошла проверку";
inline constexpr const char* kNoClipboard = "Буфер обмена недоступен";

// Signed releases (builds with release keys; docs/releases.md).
inline constexpr const char* kManifestSignatureRejected = "Подпись манифеста не прошла проверку";
inline constexpr const char* kManifestOlder = "Манифест старее уже полученного";
inline constexpr const char* kManifestExpired = "Срок действия манифеста истёк";
inline constexpr const char* kManifestUnreadable = "Подписанный манифест не читается: ";  // where and why follow
inline constexpr const char* kNoVerifiedManifest = "Нет проверенного манифеста";
inline constexpr const char* kNotInSignedManifest =
    "Нет в подписанном манифесте: ";  // the path, folder or URL the page named follows
inline constexpr const char* kGameNotSigned = "Emberfall.exe не совпадает с подписанным манифестом";
inline constexpr const char* kArchiveNotSigned = "Архив не совпадает с подписанным манифестом";
inline constexpr const char* kInstallerNotSigned = "Установщик не совпадает с подписанным манифестом";
inline constexpr const char* kLauncherNotLater = "Подписанный манифест не предлагает более новый лаунчер";

// The server status shown when the server cannot be asked.
inline constexpr const char* kFallbackRealmName = "Тарвен";

}  // namespace launcher::texts
