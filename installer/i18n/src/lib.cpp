/*
 * Holds the installer's user-facing failure texts for each supported locale as static UTF-8
 * arrays, and looks them up by locale name and MessageKey. Every MessageArray lists its texts in
 * MessageKey order. The table pairs each locale name with a pointer to one array, so two names can
 * share an array, as fr and fr_CA do. translate scans the table for an exact, case-sensitive name
 * and falls back to the en_US array when none matches. message_table hands the same records to
 * locale selection and the tests.
 */
#include "installer/i18n/src/lib.hpp"

namespace i18n {
namespace {

// Each array is in MessageKey order. The updater shows these texts to the user as they are:
// UnknownError has no closing full stop and ErrorCode is a label that a colon follows.

constexpr MessageArray en_us = {
    "Installation failed with an unknown error",
    "Error code",
    "See the link below for instructions to perform an advanced reinstall.",
    "Installation failed because your local hard drive is full. Run Disk Cleanup to free at least 1 gigabyte of "
    "space, then run the installer again.",
    "Another installer is already running. Restart your computer and then try running the installer again.",
    "Unable to extract the application files.",
};

// Malay texts, reached only through the "ms" record.
constexpr MessageArray ms = {
    "Pemasangan gagal disebabkan ralat yang tidak diketahui",
    "Kod ralat",
    "Lihat pautan di bawah untuk arahan melakukan pemasangan semula lanjutan.",
    "Pemasangan gagal kerana cakera keras setempat anda penuh. Jalankan Pembersihan Cakera untuk mengosongkan "
    "sekurang-kurangnya 1 gigabait ruang, kemudian jalankan pemasang sekali lagi.",
    "Pemasang lain sedang berjalan. Mulakan semula komputer anda, kemudian cuba jalankan pemasang sekali lagi.",
    "Tidak dapat mengekstrak fail aplikasi.",
};

// Danish texts, under da_DK only; a bare "da" has no record, so translate answers it in English.
constexpr MessageArray da_dk = {
    "Installationen mislykkedes med en ukendt fejl",
    "Fejlkode",
    "Se linket nedenfor for at få en vejledning i at udføre en avanceret geninstallation.",
    "Installationen mislykkedes, fordi din lokale harddisk er fuld. Kør Diskoprydning for at frigøre mindst "
    "1 gigabyte plads, og kør derefter installationsprogrammet igen.",
    "Et andet installationsprogram kører allerede. Genstart computeren, og prøv derefter at køre "
    "installationsprogrammet igen.",
    "Programfilerne kunne ikke udpakkes.",
};

// German texts under the language-only name "de", so any de_ regional name that select_locale cuts
// back to its language part ends here.
constexpr MessageArray de = {
    "Die Installation ist aufgrund eines unbekannten Fehlers fehlgeschlagen",
    "Fehlercode",
    "Unter dem folgenden Link finden Sie eine Anleitung für eine erweiterte Neuinstallation.",
    "Die Installation ist fehlgeschlagen, weil Ihre lokale Festplatte voll ist. Führen Sie die "
    "Datenträgerbereinigung aus, um mindestens 1 Gigabyte Speicherplatz freizugeben, und führen Sie das "
    "Installationsprogramm dann erneut aus.",
    "Ein anderes Installationsprogramm wird bereits ausgeführt. Starten Sie den Computer neu, und versuchen Sie "
    "dann erneut, das Installationsprogramm auszuführen.",
    "Die Anwendungsdateien konnten nicht entpackt werden.",
};

// Indonesian texts under "id".
constexpr MessageArray id = {
    "Penginstalan gagal karena kesalahan yang tidak diketahui",
    "Kode kesalahan",
    "Lihat tautan di bawah ini untuk petunjuk melakukan penginstalan ulang tingkat lanjut.",
    "Penginstalan gagal karena hard drive lokal Anda penuh. Jalankan Pembersihan Disk untuk mengosongkan ruang "
    "setidaknya 1 gigabyte, lalu jalankan penginstal lagi.",
    "Penginstal lain sedang berjalan. Mulai ulang komputer Anda, lalu coba jalankan penginstal lagi.",
    "Tidak dapat mengekstrak file aplikasi.",
};

// Spanish texts for Spain, kept apart from the generic es array; only the exact name es_ES reaches
// them.
constexpr MessageArray es_es = {
    "La instalación ha fallado debido a un error desconocido",
    "Código de error",
    "Consulte el enlace siguiente para obtener instrucciones sobre cómo realizar una reinstalación avanzada.",
    "La instalación ha fallado porque el disco duro local está lleno. Ejecute el Liberador de espacio en disco "
    "para liberar al menos 1 gigabyte de espacio y, a continuación, vuelva a ejecutar el instalador.",
    "Ya se está ejecutando otro instalador. Reinicie el ordenador y vuelva a intentar ejecutar el instalador.",
    "No se han podido extraer los archivos de la aplicación.",
};

// Generic Spanish under "es", which select_locale reaches for es_ names other than es_ES, such as
// es_MX or es_419.
constexpr MessageArray es = {
    "La instalación falló debido a un error desconocido",
    "Código de error",
    "Consulte el vínculo a continuación para obtener instrucciones sobre cómo realizar una reinstalación avanzada.",
    "La instalación falló porque el disco duro local está lleno. Ejecute el Liberador de espacio en disco para "
    "liberar al menos 1 gigabyte de espacio y luego vuelva a ejecutar el instalador.",
    "Ya hay otro instalador en ejecución. Reinicie la computadora y luego intente ejecutar el instalador de nuevo.",
    "No se pudieron extraer los archivos de la aplicación.",
};

// French texts, pointed to by both the fr and fr_CA records, so the table's 22 records hold 21
// distinct arrays.
constexpr MessageArray fr = {
    "L'installation a échoué en raison d'une erreur inconnue",
    "Code d'erreur",
    "Consultez le lien ci-dessous pour savoir comment effectuer une réinstallation avancée.",
    "L'installation a échoué, car votre disque dur local est plein. Exécutez Nettoyage de disque pour libérer au "
    "moins 1 gigaoctet d'espace, puis relancez le programme d'installation.",
    "Un autre programme d'installation est déjà en cours d'exécution. Redémarrez votre ordinateur, puis essayez à "
    "nouveau d'exécuter le programme d'installation.",
    "Impossible d'extraire les fichiers de l'application.",
};

// Italian texts under "it", reached by any it_ regional name through the language-part fallback.
constexpr MessageArray it = {
    "Installazione non riuscita a causa di un errore sconosciuto",
    "Codice di errore",
    "Consulta il collegamento seguente per istruzioni su come eseguire una reinstallazione avanzata.",
    "Installazione non riuscita perché il disco rigido locale è pieno. Esegui Pulizia disco per liberare almeno "
    "1 gigabyte di spazio, quindi esegui di nuovo il programma di installazione.",
    "È già in esecuzione un altro programma di installazione. Riavvia il computer e prova a eseguire di nuovo il "
    "programma di installazione.",
    "Impossibile estrarre i file dell'applicazione.",
};

// Dutch texts under nl_NL only; there is no nl record, so nl_BE gets English.
constexpr MessageArray nl_nl = {
    "De installatie is mislukt door een onbekende fout",
    "Foutcode",
    "Zie de onderstaande link voor instructies om een geavanceerde herinstallatie uit te voeren.",
    "De installatie is mislukt omdat de lokale harde schijf vol is. Voer Schijfopruiming uit om ten minste "
    "1 gigabyte ruimte vrij te maken en voer het installatieprogramma daarna opnieuw uit.",
    "Er wordt al een ander installatieprogramma uitgevoerd. Start de computer opnieuw op en probeer het "
    "installatieprogramma daarna opnieuw uit te voeren.",
    "Kan de toepassingsbestanden niet uitpakken.",
};

// Norwegian Bokmål texts under nb_NO only; a bare "nb" has no record and gets English.
constexpr MessageArray nb_no = {
    "Installeringen mislyktes på grunn av en ukjent feil",
    "Feilkode",
    "Se koblingen nedenfor for instruksjoner om hvordan du utfører en avansert reinstallering.",
    "Installeringen mislyktes fordi den lokale harddisken er full. Kjør Diskopprydding for å frigjøre minst "
    "1 gigabyte med plass, og kjør deretter installasjonsprogrammet på nytt.",
    "Et annet installasjonsprogram kjører allerede. Start datamaskinen på nytt, og prøv deretter å kjøre "
    "installasjonsprogrammet igjen.",
    "Kan ikke pakke ut programfilene.",
};

// Polish texts under "pl".
constexpr MessageArray pl = {
    "Instalacja nie powiodła się z powodu nieznanego błędu",
    "Kod błędu",
    "Instrukcje dotyczące wykonania zaawansowanej ponownej instalacji znajdziesz pod poniższym linkiem.",
    "Instalacja nie powiodła się, ponieważ lokalny dysk twardy jest pełny. Uruchom Oczyszczanie dysku, aby "
    "zwolnić co najmniej 1 gigabajt miejsca, a następnie ponownie uruchom instalator.",
    "Inny instalator jest już uruchomiony. Uruchom ponownie komputer, a następnie spróbuj ponownie uruchomić "
    "instalator.",
    "Nie można wyodrębnić plików aplikacji.",
};

// Brazilian Portuguese under pt_BR only; no pt record exists, so pt and pt_PT get English rather
// than these texts.
constexpr MessageArray pt_br = {
    "A instalação falhou devido a um erro desconhecido",
    "Código de erro",
    "Veja o link abaixo para obter instruções sobre como fazer uma reinstalação avançada.",
    "A instalação falhou porque o disco rígido local está cheio. Execute a Limpeza de Disco para liberar pelo "
    "menos 1 gigabyte de espaço e, em seguida, execute o instalador novamente.",
    "Outro instalador já está em execução. Reinicie o computador e tente executar o instalador novamente.",
    "Não foi possível extrair os arquivos do aplicativo.",
};

// Russian texts under "ru".
constexpr MessageArray ru = {
    "Не удалось выполнить установку из-за неизвестной ошибки",
    "Код ошибки",
    "Инструкции по выполнению расширенной переустановки см. по ссылке ниже.",
    "Не удалось выполнить установку, так как локальный жесткий диск заполнен. Запустите программу «Очистка "
    "диска», чтобы освободить не менее 1 гигабайта места, а затем снова запустите установщик.",
    "Уже выполняется другой установщик. Перезагрузите компьютер и повторите попытку запуска установщика.",
    "Не удалось извлечь файлы приложения.",
};

// Swedish texts under sv_SE only, so sv_FI falls back to English.
constexpr MessageArray sv_se = {
    "Installationen misslyckades på grund av ett okänt fel",
    "Felkod",
    "Se länken nedan för instruktioner om hur du utför en avancerad ominstallation.",
    "Installationen misslyckades eftersom den lokala hårddisken är full. Kör Diskrensning för att frigöra minst "
    "1 gigabyte utrymme och kör sedan installationsprogrammet igen.",
    "Ett annat installationsprogram körs redan. Starta om datorn och försök sedan köra installationsprogrammet "
    "igen.",
    "Det gick inte att extrahera programfilerna.",
};

// Ukrainian texts under uk_UA, a separate array from the Russian one even though both use Cyrillic
// letters.
constexpr MessageArray uk_ua = {
    "Не вдалося виконати інсталяцію через невідому помилку",
    "Код помилки",
    "Інструкції з виконання розширеної повторної інсталяції див. за посиланням нижче.",
    "Не вдалося виконати інсталяцію, оскільки локальний жорсткий диск заповнений. Запустіть програму «Очищення "
    "диска», щоб звільнити щонайменше 1 гігабайт місця, а потім знову запустіть інсталятор.",
    "Уже виконується інший інсталятор. Перезавантажте комп’ютер і спробуйте запустити інсталятор ще раз.",
    "Не вдалося розпакувати файли програми.",
};

// Thai texts; the sentences that need a closing mark end with an ASCII full stop, which the tests
// accept.
constexpr MessageArray th_th = {
    "การติดตั้งล้มเหลวเนื่องจากเกิดข้อผิดพลาดที่ไม่รู้จัก",
    "รหัสข้อผิดพลาด",
    "ดูคำแนะนำในการติดตั้งใหม่ขั้นสูงได้จากลิงก์ด้านล่าง.",
    "การติดตั้งล้มเหลวเนื่องจากฮาร์ดไดรฟ์ในเครื่องของคุณเต็ม เรียกใช้การล้างข้อมูลบนดิสก์เพื่อเพิ่มพื้นที่ว่างอย่างน้อย "
    "1 กิกะไบต์ แล้วเรียกใช้โปรแกรมติดตั้งอีกครั้ง.",
    "มีโปรแกรมติดตั้งอื่นกำลังทำงานอยู่ รีสตาร์ทคอมพิวเตอร์ของคุณ แล้วลองเรียกใช้โปรแกรมติดตั้งอีกครั้ง.",
    "ไม่สามารถแยกไฟล์ของแอปพลิเคชันได้.",
};

// Simplified Chinese, reached by zh_CN and, through select_locale, by zh_SG, zh_MY and zh_Hans
// names; sentences close with the ideographic full stop.
constexpr MessageArray zh_cn = {
    "安装失败，出现未知错误",
    "错误代码",
    "请参阅下方链接，了解如何执行高级重新安装。",
    "安装失败，因为本地硬盘已满。请运行“磁盘清理”释放至少 1 GB 空间，然后重新运行安装程序。",
    "另一个安装程序正在运行。请重新启动计算机，然后再次尝试运行安装程序。",
    "无法解压缩应用程序文件。",
};

// Traditional Chinese, reached by zh_TW and, through select_locale, by zh_HK, zh_MO and zh_Hant
// names.
constexpr MessageArray zh_tw = {
    "安裝失敗，發生未知的錯誤",
    "錯誤碼",
    "請參閱下方連結，瞭解如何執行進階重新安裝。",
    "安裝失敗，因為本機硬碟已滿。請執行「磁碟清理」釋放至少 1 GB 的空間，然後再次執行安裝程式。",
    "另一個安裝程式已在執行中。請重新啟動電腦，然後再次嘗試執行安裝程式。",
    "無法解壓縮應用程式檔案。",
};

// Japanese texts under "ja"; sentences close with the ideographic full stop.
constexpr MessageArray ja = {
    "不明なエラーによりインストールに失敗しました",
    "エラー コード",
    "高度な再インストールを行う手順については、以下のリンクを参照してください。",
    "ローカル ハード ドライブの空き容量が不足しているため、インストールに失敗しました。ディスク クリーンアップを実行して "
    "1 GB 以上の空き領域を確保してから、インストーラーをもう一度実行してください。",
    "別のインストーラーが既に実行されています。コンピューターを再起動してから、インストーラーをもう一度実行してください。",
    "アプリケーション ファイルを展開できませんでした。",
};

// Korean texts under "ko".
constexpr MessageArray ko = {
    "알 수 없는 오류로 인해 설치하지 못했습니다",
    "오류 코드",
    "고급 재설치를 수행하는 방법은 아래 링크를 참조하세요.",
    "로컬 하드 드라이브가 가득 차서 설치하지 못했습니다. 디스크 정리를 실행하여 1GB 이상의 공간을 확보한 다음 설치 "
    "프로그램을 다시 실행하세요.",
    "다른 설치 프로그램이 이미 실행 중입니다. 컴퓨터를 다시 시작한 다음 설치 프로그램을 다시 실행해 보세요.",
    "응용 프로그램 파일을 추출할 수 없습니다.",
};

// The 22 records, en_US first. translate and supported_locale both stop at the first record whose
// name matches, so a later record with a repeated name would never be used.
constexpr std::array<LocaleMessages, 22> table = {{
    {"en_US", &en_us}, {"ms", &ms},       {"da_DK", &da_dk}, {"de", &de},       {"id", &id},
    {"es_ES", &es_es}, {"es", &es},       {"fr", &fr},       {"fr_CA", &fr},    {"it", &it},
    {"nl_NL", &nl_nl}, {"nb_NO", &nb_no}, {"pl", &pl},       {"pt_BR", &pt_br}, {"ru", &ru},
    {"sv_SE", &sv_se}, {"uk_UA", &uk_ua}, {"th_TH", &th_th}, {"zh_CN", &zh_cn}, {"zh_TW", &zh_tw},
    {"ja", &ja},       {"ko", &ko},
}};

}  // namespace

// The span converts directly from the namespace-level std::array, so it covers every record in
// table order, and its views stay valid for the program's lifetime.
std::span<const LocaleMessages> message_table() noexcept { return table; }

// Turns the key into an index, scans the table for an exact name and indexes the chosen array.
// Example: "fr_CA" with DiskFull finds record 8, whose pointer is &fr, and returns fr[3]. "fr-CA"
// matches no record and returns en_us[3].
std::string_view translate(std::string_view locale, MessageKey key) noexcept {
  const auto index = static_cast<std::size_t>(key);
  // English is what the lookup returns when the loop finds no record.
  const MessageArray* messages = &en_us;
  for (const LocaleMessages& record : table) {
    if (record.locale == locale) {
      messages = record.messages;
      break;
    }
  }
  // A key outside 0 to 5, made by casting an arbitrary integer to MessageKey, gets the English
  // unknown-error text instead of an index past the array.
  return index < messages->size() ? (*messages)[index] : en_us[static_cast<std::size_t>(MessageKey::UnknownError)];
}

}  // namespace i18n
