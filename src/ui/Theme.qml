pragma Singleton
import QtQuick

// Colours, type and sizes of the application: a light theme from the seed colour 0xFF176B43. Views
// take their measures from here rather than scattering numbers.
QtObject {
    readonly property color seed: "#176B43"
    readonly property color primary: "#176B43"
    readonly property color textOnPrimary: "#FFFFFF"
    readonly property color surface: "#F6FBF6"
    readonly property color card: "#FFFFFF"
    readonly property color error: "#BA1A1A"
    readonly property color muted: "#5F6B62"
    readonly property color outline: "#BFC9C1"
    // Dark enough to stand out beside a white card and beside a green or red button alike.
    readonly property color focusRing: "#0B2E1D"
    readonly property string fontFamily: "Segoe UI"
    // The tint of a card that stands out (the location card while it shows offers nearby).
    readonly property color primaryContainer: "#A6F2C0"
    readonly property color textOnPrimaryContainer: "#00210F"
    // The tint of what failed (the feed's chip after a load that reached nothing).
    readonly property color errorContainer: "#FFDAD6"
    readonly property color textOnErrorContainer: "#410002"

    // Google's Material Icons, compiled into the application (licence beside the file).
    readonly property FontLoader iconFontLoader: FontLoader {
        source: "qrc:/Kestrun/ui/fonts/MaterialIcons-Regular.ttf"
    }
    readonly property string iconFont: iconFontLoader.name
    // Code points of the icons in use.
    readonly property int iconTruck: 0xe558
    readonly property int iconPerson: 0xe7fd
    readonly property int iconUpload: 0xf09b
    readonly property int iconDownload: 0xf090
    readonly property int iconLocation: 0xe0c8
    readonly property int iconLocationOff: 0xe0c7
    readonly property int iconRefresh: 0xe5d5
    readonly property int iconFlag: 0xe153
    readonly property int iconSearch: 0xe8b6
    readonly property int iconAccount: 0xe853
    readonly property int iconBack: 0xe5c4
    readonly property int iconDropDown: 0xe5c5
    readonly property int iconPhone: 0xe0cd
    readonly property int iconBadge: 0xea67
    readonly property int iconCopy: 0xe14d
    readonly property int iconReview: 0xe560
    readonly property int iconPrivacy: 0xf0dc
    readonly property int iconOpenInNew: 0xe89e
    readonly property int iconDelete: 0xe872
    readonly property int iconStar: 0xe838
    readonly property int iconSend: 0xe163
    readonly property int iconRadioOn: 0xe837
    readonly property int iconRadioOff: 0xe836
    readonly property int iconCheck: 0xe5ca
    readonly property int iconSms: 0xe625
    readonly property int iconVerified: 0xef76
    readonly property int iconCompany: 0xe0af

    // Sizes in pixels.
    readonly property int controlHeight: 48
    readonly property int textControlHeight: 40
    readonly property int controlRadius: 8
    readonly property int cardRadius: 12
    readonly property int cardPadding: 24
    readonly property int cardMaxWidth: 520
    readonly property int pageMargin: 16
    readonly property int spacing: 12
    readonly property int iconGap: 8
    readonly property int smallIconSize: 20
    readonly property int largeIconSize: 56
    readonly property int focusRingWidth: 2
    readonly property int focusRingGap: 3
    readonly property int headingSize: 22
    readonly property int titleSize: 20
    readonly property int toolbarTitleSize: 18

    // How a control's colour changes under the pointer and while pressed.
    function hovered(base) { return Qt.lighter(base, 1.15) }
    function pressed(base) { return Qt.darker(base, 1.25) }
    function disabled(base) { return Qt.lighter(base, 1.6) }
}
