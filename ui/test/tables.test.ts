// Which texts are measured for a column's width: getting them wrong clips cells of large tables.
import { formatNum } from '../src/charts/format';
import { columnExtremeTexts, extremeTexts, numberTexts } from '../src/charts/VirtualTable';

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

  it('number texts: one text of every shape (digits of one width), so the widest is among them', () => {
    const shape = (t: string) => t.replace(/\d/g, '0');
    // Rounding ties and carries into a further whole digit among them.
    const values = [0, -0, 1.5, 2, 1000, 999.999, 999.9996, 9.9995, 1.0005, 0.0005, -0.0004, -12.25, 1234567.125, 0.1 + 0.2, 1e15, 4503599627370.5, 7, 3.25, 3.5];
    for (let i = 0; i < 2000; i++) values.push(Math.round((Math.sin(i) * 10 ** (i % 9)) * 1000) / 1000);
    for (let i = 0; i < 2000; i++) values.push(Math.sin(i) * 10 ** (i % 13), (Math.round(Math.cos(i) * 1e4) + 0.5) / 1e4);
    const texts = numberTexts(values, 3, formatNum);
    expect(new Set(texts.map(shape))).toEqual(new Set(values.map((v) => shape(formatNum(v)))));
    // Far fewer texts than values are formatted.
    expect(texts.length).toBeLessThan(120);
    expect(numberTexts([], 3, formatNum)).toEqual([]);
  });
});
