// Page entry: title, skin and the platform's font aliases (before anything renders), then the app root.
import { createRoot } from 'react-dom/client';
import './styles.css';
import { App } from './App';
import { applyStoredSkin } from './lib/skin';
import { productTitle } from './lib/productTitle';
import { aliasMissingFonts } from './lib/platformFonts';
import { offerToTests } from './lib/testHooks';
import { askGateway, deviceId, prepareImage, streamGateway } from './ai/gateway';

document.title = productTitle;
applyStoredSkin();
aliasMissingFonts();
offerToTests({ askGateway, streamGateway, prepareImage, deviceId });
createRoot(document.getElementById('root')!).render(<App />);
