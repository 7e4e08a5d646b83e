// The book parser as one script for a plain browser page (browser tests and the benchmark).
import { archiveImages, openArchive, parseXhtml } from '../../../web/src/library/parse/archive';
import { blockTable, extractBlocks } from '../../../web/src/library/parse/blocks';
import { parseBook } from '../../../web/src/library/parse/parseBook';
import { pageReader } from '../../../web/src/library/parse/usePageImages';

(window as unknown as { KQParse: object }).KQParse = {
  archiveImages, openArchive, parseXhtml, blockTable, extractBlocks, parseBook, pageReader,
};
