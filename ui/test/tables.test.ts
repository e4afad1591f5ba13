// Which texts are measured for a column's width: getting them wrong clips cells of large tables.
import { columnExtremeTexts, extremeTexts, longestTexts } from '../src/charts/VirtualTable';

const fmt = (n: number | null) => (n === null ? '' : String(n));

describe('width candidates', () => {
  it.each<[string, (number | null)[], string[]]>([
    ['a negative below the largest is wider', [5, -1000, 999], ['999', '-1000']],
    ['a missing amount has its own text', [3, null, 1], ['3', '1', '']],
    ['no finite amount at all', [null, Number.NaN], ['']],
    ['one value', [7, 7], ['7']],
    ['no rows', [], []],
  ])('extremes: %s', (_, values, expected) => {
    expect(extremeTexts(values.length, (i) => values[i], fmt)).toEqual(expected);
    // The matrix form gives the same per column.
    expect(columnExtremeTexts(values.map((v) => [v]), 1, fmt)).toEqual([expected]);
  });

  it('longest texts: the longest first, repeats once, at most the limit, down to four fifths of the longest', () => {
    expect(longestTexts(['aa', 'bbbbb', 'cccc', 'bbbbb', 'ddd'])).toEqual(['bbbbb', 'cccc']);
    expect(longestTexts(Array.from({ length: 200 }, (_, i) => `x${1000 + i}`), 3)).toEqual(['x1000', 'x1001', 'x1002']);
    expect(longestTexts([])).toEqual([]);
  });
});
