import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { installFakeBridge, type Call } from './fakeBridge';

type Api = typeof import('../src/api/reportApi');
type Cache = typeof import('../src/api/cache');

let calls: Call[];
let api: Api['reportApi'];
let cache: Cache;

beforeEach(async () => {
  vi.resetModules();
  calls = installFakeBridge().calls;
  cache = await import('../src/api/cache');
  api = (await import('../src/api/reportApi')).reportApi;
});

afterEach(() => {
  vi.useRealTimers();
});

// Lets the fake bridge see requests started behind a microtask.
const tick = () => new Promise<void>((r) => queueMicrotask(() => queueMicrotask(r)));

describe('request cache', () => {
  it('serves a result for 599 999 ms after it arrived and asks again at 600 000 ms', async () => {
    vi.useFakeTimers({ toFake: ['Date'] });
    vi.setSystemTime(1_000_000);
    const first = api.metadata();
    await tick();
    expect(calls).toHaveLength(1);
    // Freshness counts from the arrival, not from the request.
    vi.setSystemTime(1_005_000);
    calls[0].resolve({ source_type: 'duckdb_local' });
    const value = await first;

    vi.setSystemTime(1_005_000 + 599_999);
    expect(await api.metadata()).toBe(value);
    expect(calls).toHaveLength(1);

    vi.setSystemTime(1_005_000 + 600_000);
    const again = api.metadata();
    await tick();
    expect(calls).toHaveLength(2);
    calls[1].resolve({ source_type: 'api' });
    expect(await again).toEqual({ source_type: 'api' });
  });

  it('shares one running request between callers of one key, and stores null', async () => {
    const a = api.sk12Quarters(2026, ['A'], []);
    const b = api.sk12Quarters(2026, ['A'], []);
    expect(b).toBe(a);
    await tick();
    expect(calls).toHaveLength(1);
    calls[0].resolve(null);
    expect(await a).toBeNull();
    expect(await b).toBeNull();
    expect(await api.sk12Quarters(2026, ['A'], [])).toBeNull();
    expect(calls).toHaveLength(1);
  });

  it('gives a failure to every waiter unchanged and does not keep it', async () => {
    const a = api.metadata();
    const b = api.metadata();
    await tick();
    calls[0].reject('API 500: boom');
    await expect(a).rejects.toBe('API 500: boom');
    await expect(b).rejects.toBe('API 500: boom');
    const c = api.metadata();
    await tick();
    expect(calls).toHaveLength(2);
    calls[1].resolve({ ok: 1 });
    await expect(c).resolves.toEqual({ ok: 1 });
  });

  it('keeps list order in the key and delivers hits asynchronously', async () => {
    const p1 = api.salesAdvPaymentPlan(['X', 'Y'], []);
    const p2 = api.salesAdvPaymentPlan(['Y', 'X'], []);
    await tick();
    expect(calls).toHaveLength(2);
    calls.forEach((c) => c.resolve([]));
    await Promise.all([p1, p2]);

    let delivered = false;
    const hit = api.salesAdvPaymentPlan(['X', 'Y'], []).then(() => {
      delivered = true;
    });
    expect(delivered).toBe(false);
    await hit;
    expect(delivered).toBe(true);
  });

  it('rejects without recording when the start function throws', async () => {
    await expect(
      cache.cachedCall('k', () => {
        throw 'sync failure';
      }),
    ).rejects.toBe('sync failure');
    await expect(cache.cachedCall('k', () => Promise.resolve(7))).resolves.toBe(7);
  });
});

describe('reportApi', () => {
  const L = ['a'];
  const cases: [string, (a: Api['reportApi']) => Promise<unknown>, string][] = [
    ['topClients', (a) => a.topClients(2026, 10), 'top_clients:{"year":2026,"limit":10}'],
    ['debt', (a) => a.debt('2026-01-31', 1.5), 'debt:{"date":"2026-01-31","minAmount":1.5}'],
    ['yoy', (a) => a.yoy(2026, 2025), 'yoy:{"year":2026,"prevYear":2025}'],
    ['salesMega', (a) => a.salesMega(2026), 'sales_mega:{"year":2026,"agency":null}'],
    ['salesEquipment', (a) => a.salesEquipment(2026), 'sales_equipment:{"year":2026}'],
    ['sk123', (a) => a.sk123(2026, 2), 'sk123:{"year":2026,"k":2}'],
    ['payments', (a) => a.payments(2026), 'payments:{"year":2026}'],
    ['salesByMonth', (a) => a.salesByMonth(2026), 'sales_by_month:{"year":2026}'],
    [
      'filterDomain',
      (a) => a.filterDomain('enriched_clients', 'Менеджер', [{ col: 'год', eq: 2026 }, { col: 'Организация', in: ['ВЕРНАЛ ООО'] }]),
      'filter_domain:{"table":"enriched_clients","column":"Менеджер","conds":[{"col":"год","eq":2026},{"col":"Организация","in":["ВЕРНАЛ ООО"]}]}',
    ],
    [
      'salesAdvTotal',
      (a) => a.salesAdvTotal(2026, 'GROSS', [], [], [], [], []),
      'sales_adv_total:{"year":2026,"priceType":"GROSS","orgs":[],"directions":[],"managers":[],"brands":[],"mediaTypes":[]}',
    ],
    [
      'salesMegaTotal',
      (a) => a.salesMegaTotal(2025, 'NET', L, [], [], [], []),
      'sales_mega_total:{"year":2025,"priceType":"NET","orgs":["a"],"directions":[],"managers":[],"brands":[],"mediaTypes":[]}',
    ],
    [
      'salesAdvPayments',
      (a) => a.salesAdvPayments(7, null, L, []),
      'sales_adv_payments:{"days":7,"today":null,"orgs":["a"],"directions":[]}',
    ],
    ['salesAdvPaymentPlan', (a) => a.salesAdvPaymentPlan(L, []), 'sales_adv_payment_plan:{"orgs":["a"],"directions":[]}'],
    [
      'salesAdvDebt',
      (a) => a.salesAdvDebt('2026-02-01', L, []),
      'sales_adv_debt:{"date":"2026-02-01","orgs":["a"],"directions":[]}',
    ],
    [
      'salesMegaPayments',
      (a) => a.salesMegaPayments(14, null, 2026, L, [], [], [], []),
      'sales_mega_payments:{"days":14,"today":null,"year":2026,"orgs":["a"],"directions":[],"managers":[],"brands":[],"mediaTypes":[]}',
    ],
    [
      'salesMegaPaymentPlan',
      (a) => a.salesMegaPaymentPlan(2026, L, [], [], [], []),
      'sales_mega_payment_plan:{"year":2026,"orgs":["a"],"directions":[],"managers":[],"brands":[],"mediaTypes":[]}',
    ],
    [
      'salesMegaDebt',
      (a) => a.salesMegaDebt('2026-02-01', 2026, L, [], [], [], []),
      'sales_mega_debt:{"date":"2026-02-01","year":2026,"orgs":["a"],"directions":[],"managers":[],"brands":[],"mediaTypes":[]}',
    ],
    [
      'salesEqtTotal',
      (a) => a.salesEqtTotal(2025, 'GROSS', L, [], []),
      'sales_eqt_total:{"year":2025,"priceType":"GROSS","orgs":["a"],"directions":[],"managers":[]}',
    ],
    [
      'salesEqtPaymentPlan',
      (a) => a.salesEqtPaymentPlan(L, [], 2025, ['o'], ['d'], ['m']),
      'sales_eqt_payment_plan:{"orgs":["a"],"directions":[],"leakYear":2025,"leakOrgs":["o"],"leakDirections":["d"],"leakManagers":["m"]}',
    ],
    ['salesEqtDebt', (a) => a.salesEqtDebt('2026-02-01', L, []), 'sales_eqt_debt:{"date":"2026-02-01","orgs":["a"],"directions":[]}'],
    ['sk12Quarters', (a) => a.sk12Quarters(2026, L, []), 'sk12_quarters:{"year":2026,"orgs":["a"],"directions":[]}'],
    ['sk3Tab2', (a) => a.sk3Tab2(2026, L, [], ['p']), 'sk3_tab2:{"year":2026,"orgs":["a"],"directions":[],"projectSources":["p"]}'],
    ['paymentsPlanFact', (a) => a.paymentsPlanFact([2025, 2026], L, []), 'payments_plan_fact:{"years":[2025,2026],"orgs":["a"],"directions":[]}'],
    ['salesAdvMeeting', (a) => a.salesAdvMeeting('2026-04-01', 2026, 2), 'sales_adv_meeting:{"date":"2026-04-01","year":2026,"quarter":2}'],
    ['salesAdvCumulative', (a) => a.salesAdvCumulative(2026), 'sales_adv_cumulative:{"year":2026}'],
    ['metadata', (a) => a.metadata(), 'metadata:{}'],
  ];

  it('has 26 methods', () => {
    expect(Object.keys(api).sort()).toEqual(cases.map((c) => c[0]).sort());
  });

  it.each(cases)('%s sends the arguments of its cache key', async (_name, callIt, key) => {
    callIt(api);
    await tick();
    expect(calls).toHaveLength(1);
    const [cmd, json] = [key.slice(0, key.indexOf(':')), key.slice(key.indexOf(':') + 1)];
    expect(calls[0].cmd).toBe(cmd);
    expect(JSON.stringify(calls[0].args)).toBe(json);
    // The same call again shares the request under that key.
    callIt(api);
    await tick();
    expect(calls).toHaveLength(1);
    expect(cache.cacheKey(cmd, JSON.parse(json))).toBe(key);
  });

  it('keeps an explicit agency of salesByMonth', async () => {
    api.salesByMonth(2026, 'Х');
    await tick();
    expect(JSON.stringify(calls[0].args)).toBe('{"year":2026,"agency":"Х"}');
  });
});

describe('bridge client', () => {
  it('hands a request to the bridge within the call, so one made while modules load leaves at once', async () => {
    const { invoke } = await import('../src/ipc/core');
    const answer = invoke('metadata');
    expect(calls.map((c) => [c.cmd, c.args])).toEqual([['metadata', {}]]);
    calls[0].resolve({ source_type: 'duckdb_local' });
    expect(await answer).toEqual({ source_type: 'duckdb_local' });

    window.__OSTREL_IPC__!.request = () => {
      throw 'bridge gone';
    };
    await expect(invoke('metadata')).rejects.toBe('bridge gone');
  });
});
