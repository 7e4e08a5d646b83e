// Page entry: title, skin (before anything renders), then the app root.
import { createRoot } from 'react-dom/client';
import './styles.css';
import { App } from './App';
import { applyStoredSkin } from './lib/skin';
import { productTitle } from './lib/productTitle';

document.title = productTitle;
applyStoredSkin();
createRoot(document.getElementById('root')!).render(<App />);
