// The Unicode fonts for PDF reports, bundled into the page as base64 (Debian's fonts-dejavu-core
// and fonts-droid-fallback, installed by scripts/setup.sh).
import regular from '/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf';
import bold from '/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf';
import fallback from '/usr/share/fonts/truetype/droid/DroidSansFallbackFull.ttf';

export const unicodePdfFonts = () => ({ regular, bold, fallback });
