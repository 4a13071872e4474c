#!/usr/bin/env python3
"""Ordinary sentences with numbers in every language, for comparing two builds' readings.

    bench/text_normalization_corpus.py [--per-language N] [--seed S] [--tests DIR] > corpus.tsv

Writes "language<TAB>sentence" lines: sentences made from each language's templates (counts
before nouns in both numbers, years after prepositions, dates, ordinals after articles and
possessives, times, money, measures, millions before nouns and adjectives, labels and
addresses), and with --tests the sentences of the library's table tests. The text is fed to
two builds' normalizers (text_normalization_corpus.cpp reads such lines) and the readings
compared line by line; it is never run in CI.
"""
import argparse
import random
import re
import sys
from pathlib import Path

# Nouns: singular, plural, gender (m, f, n).
DE_NOUNS = [
    ("Hund", "Hunde", "m"), ("Tag", "Tage", "m"), ("Monat", "Monate", "m"), ("Versuch", "Versuche", "m"),
    ("Termin", "Termine", "m"), ("Fehler", "Fehler", "m"), ("Stuhl", "Stühle", "m"), ("Baum", "Bäume", "m"),
    ("Brief", "Briefe", "m"), ("Mitarbeiter", "Mitarbeiter", "m"), ("Apfel", "Äpfel", "m"), ("Wagen", "Wagen", "m"),
    ("Frau", "Frauen", "f"), ("Woche", "Wochen", "f"), ("Stunde", "Stunden", "f"), ("Nachricht", "Nachrichten", "f"),
    ("Stadt", "Städte", "f"), ("Katze", "Katzen", "f"), ("Idee", "Ideen", "f"), ("Flasche", "Flaschen", "f"),
    ("Zeitung", "Zeitungen", "f"), ("Minute", "Minuten", "f"), ("Person", "Personen", "f"), ("Tür", "Türen", "f"),
    ("Kind", "Kinder", "n"), ("Jahr", "Jahre", "n"), ("Auto", "Autos", "n"), ("Buch", "Bücher", "n"),
    ("Haus", "Häuser", "n"), ("Zimmer", "Zimmer", "n"), ("Bild", "Bilder", "n"), ("Glas", "Gläser", "n"),
    ("Problem", "Probleme", "n"), ("Mädchen", "Mädchen", "n"), ("Spiel", "Spiele", "n"), ("Land", "Länder", "n"),
]
DE_MONTHS = ["Januar", "Februar", "März", "April", "Mai", "Juni", "Juli", "August", "September", "Oktober",
             "November", "Dezember"]
ES_NOUNS = [
    ("mesa", "mesas", "f"), ("idea", "ideas", "f"), ("casa", "casas", "f"), ("semana", "semanas", "f"),
    ("persona", "personas", "f"), ("razón", "razones", "f"), ("ciudad", "ciudades", "f"), ("canción", "canciones", "f"),
    ("noche", "noches", "f"), ("mano", "manos", "f"), ("foto", "fotos", "f"), ("empresa", "empresas", "f"),
    ("tienda", "tiendas", "f"), ("tonelada", "toneladas", "f"), ("llamada", "llamadas", "f"), ("hora", "horas", "f"),
    ("libro", "libros", "m"), ("kilómetro", "kilómetros", "m"), ("año", "años", "m"), ("día", "días", "m"),
    ("problema", "problemas", "m"), ("coche", "coches", "m"), ("perro", "perros", "m"), ("árbol", "árboles", "m"),
    ("hotel", "hoteles", "m"), ("mes", "meses", "m"), ("euro", "euros", "m"), ("voto", "votos", "m"),
    ("helado", "helados", "m"), ("aliado", "aliados", "m"), ("festival", "festivales", "m"), ("estudiante", "estudiantes", "m"),
]
ES_MONTHS = ["enero", "febrero", "marzo", "abril", "mayo", "junio", "julio", "agosto", "septiembre", "octubre",
             "noviembre", "diciembre"]
ES_QUANTIFIERS = ["muchas", "muchos", "varias", "varios", "algunas", "algunos", "miles de", "cientos de", "nuestras",
                  "las", "los", "pocas", "numerosas", "decenas de"]
FR_NOUNS = [
    ("fleur", "fleurs", "f"), ("table", "tables", "f"), ("fenêtre", "fenêtres", "f"), ("ligne", "lignes", "f"),
    ("réponse", "réponses", "f"), ("photo", "photos", "f"), ("personne", "personnes", "f"), ("maison", "maisons", "f"),
    ("voiture", "voitures", "f"), ("semaine", "semaines", "f"), ("heure", "heures", "f"), ("ville", "villes", "f"),
    ("entreprise", "entreprises", "f"), ("unité", "unités", "f"), ("idée", "idées", "f"), ("chanson", "chansons", "f"),
    ("livre", "livres", "m"), ("jour", "jours", "m"), ("an", "ans", "m"), ("enfant", "enfants", "m"),
    ("chien", "chiens", "m"), ("arbre", "arbres", "m"), ("problème", "problèmes", "m"), ("hôtel", "hôtels", "m"),
    ("euro", "euros", "m"), ("bébé", "bébés", "m"), ("comité", "comités", "m"), ("tunnel", "tunnels", "m"),
    ("message", "messages", "m"), ("pays", "pays", "m"), ("habitant", "habitants", "m"), ("vote", "votes", "m"),
]
FR_MONTHS = ["janvier", "février", "mars", "avril", "mai", "juin", "juillet", "août", "septembre", "octobre",
             "novembre", "décembre"]


def number(rng):
    """A count as people write them: mostly small, sometimes ending in one."""
    kind = rng.random()
    if kind < 0.3:
        return rng.randint(1, 30)
    if kind < 0.5:
        return rng.choice([1, 21, 31, 41, 51, 61, 71, 81, 91, 101, 201, 301, 501, 1001, 2001, 21000])
    if kind < 0.8:
        return rng.randint(2, 999)
    return rng.randint(1000, 99999)


def grouped(n, mark):
    return f"{n:,}".replace(",", mark)


def german(rng):
    sg, pl, g = rng.choice(DE_NOUNS)
    n, d, y = number(rng), rng.randint(1, 28), rng.randint(1950, 2030)
    month, o = rng.choice(DE_MONTHS), rng.choice([1, 1, 2, 3, 4, 5, 10, 20, 21])
    article = {"m": "Der", "f": "Die", "n": "Das"}[g]
    possessive = {"m": "Mein", "f": "Meine", "n": "Mein"}[g]
    templates = [
        f"Ich habe {n} {pl if n != 1 else sg} gekauft.",
        f"Ich habe 1 {sg} gekauft.",
        f"Wir warten seit 1 {sg}.",
        f"Er kam mit 1 {sg} zurück.",
        f"Es gibt nur 1 {sg} hier.",
        f"1 {sg} reicht.",
        f"Am {d}. {month} {y} ist Feiertag.",
        f"Am {d}. {month} ist Feiertag.",
        f"Der {d}. {month} ist frei.",
        f"Seit dem {d}. {month} gilt die Regel.",
        f"Bis zum {d}. {month} bleibt es so.",
        f"Vom {d}. bis {d + 1}. {month} sind Ferien.",
        f"Berlin, {d}. {month} {y}",
        f"Montag {d}. {month} {y}",
        f"Zum {o}. Mal war ich dort.",
        f"Im {o}. Stock wohnt er.",
        f"Beim {o}. Versuch klappte es.",
        f"{possessive} {o}. {sg} war schön.",
        f"{article} {o}. {sg} war schön.",
        f"Das ist mein {o}. Versuch.",
        f"Er wurde {o}. im Rennen.",
        f"Kapitel {n} Abschnitt {rng.randint(1, 9)} erklärt es.",
        f"Er wohnt in der Hauptstraße {rng.randint(1, 120)}.",
        f"Seite {rng.choice([1, 12, 21])} Zeile {rng.randint(1, 40)}",
        f"Im Jahr {y} gab es {n} Fälle.",
        f"Seit {y} wohnen wir hier.",
        f"Es kostet {rng.randint(1, 999)},{rng.randint(10, 99)} €.",
        f"Das Treffen beginnt um {rng.randint(0, 23)}:{rng.randint(0, 59):02d} Uhr.",
        f"Es sind {rng.randint(2, 9)} Millionen Menschen.",
        f"Es waren {grouped(max(n, 2), '.')} Zuschauer da.",
        f"Das Paket wiegt {rng.randint(1, 50)} kg.",
        f"Wir fahren {rng.randint(1, 300)} km weit.",
        f"Er ist {rng.randint(2, 99)} Jahre alt.",
        f"Ruf mich unter 030 {rng.randint(1000000, 9999999)} an.",
        f"Die Quote stieg um {rng.randint(1, 99)},{rng.randint(1, 9)} %.",
        f"Mit 1 Million Euro kommt man weit.",
        f"Es ist {rng.randint(1, 12)} Uhr.",
    ]
    return rng.choice(templates)


def spanish(rng):
    sg, pl, g = rng.choice(ES_NOUNS)
    n, d, y = number(rng), rng.randint(1, 28), rng.choice([rng.randint(1950, 2030), 2001, 2011, 2021, 1991, 1999])
    month, q = rng.choice(ES_MONTHS), rng.choice(ES_QUANTIFIERS)
    millions = rng.randint(2, 9)
    templates = [
        f"Compré {n} {pl if n != 1 else sg} ayer.",
        f"Tengo 1 {sg} nueva." if g == "f" else f"Tengo 1 {sg} nuevo.",
        f"Hay {n} {pl if n != 1 else sg} en la lista.",
        f"En {y} {q} {rng.choice(['empresas', 'tiendas', 'personas', 'pueblos'])} cerraron.",
        f"Desde {y} {q} personas emigraron.",
        f"En el año {y} {q} empresas quebraron.",
        f"En {y} cerraron {max(n, 2)} tiendas.",
        f"Se vendieron {millions} 000 000 {pl}.",
        f"Llegaron {grouped(millions * 1000000, '.')} {pl}.",
        f"Los {millions} 000 000 restantes se pagarán después.",
        f"El {d} de {month} de {y} fue lunes.",
        f"Nos vemos el {d} de {month}.",
        f"Llegó a la {rng.choice([1, 1, 2, 3])} de la tarde.",
        f"Son las {rng.randint(0, 23)}:{rng.choice(['00', '15', '30', '45'])} horas.",
        f"La reunión es a las {rng.randint(1, 12)}:{rng.randint(0, 59):02d}.",
        f"Vive en la calle Mayor {rng.randint(1, 120)}.",
        f"Lee la página {rng.choice([1, 21, 31, 101])} del libro.",
        f"El capítulo {rng.choice([1, 21, 31])} trata de eso.",
        f"Cuesta {rng.randint(1, 999)},{rng.randint(10, 99)} €.",
        f"Pagó {rng.choice([1, 21, 31, 201])} €.",
        f"El paquete pesa {rng.randint(1, 50)} kg.",
        f"Caminamos {rng.choice([1, 21, 5])} km.",
        f"Llama al 6{rng.randint(10, 99)} {rng.randint(100, 999)} {rng.randint(100, 999)} ahora.",
        f"Subió un {rng.randint(1, 99)},{rng.randint(1, 9)} %.",
        f"Quedó en el {rng.choice([1, 2, 3])}º puesto.",
        f"Ganaron 1 a 0.",
        f"Es 1 de los mejores.",
    ]
    return rng.choice(templates)


def french(rng):
    sg, pl, g = rng.choice(FR_NOUNS)
    n, d, y = number(rng), rng.randint(2, 28), rng.choice([rng.randint(1950, 2030), 2001, 2021, 1991])
    month, millions = rng.choice(FR_MONTHS), rng.randint(2, 9)
    templates = [
        f"J'ai acheté {n} {pl if n != 1 else sg} hier.",
        f"Il y a 1 {sg} ici.",
        f"Il y a {n} {pl if n != 1 else sg} dans la liste.",
        f"En {y} plusieurs entreprises ont fermé.",
        f"Depuis {y} les prix montent.",
        f"Il y a {millions} 000 000 {pl}.",
        f"Les {millions} 000 000 restants seront payés.",
        f"Le {d} {month} {y} était un lundi.",
        f"Le 1er {month} est férié.",
        f"Rendez-vous à {rng.randint(0, 23)}h{rng.randint(0, 59):02d}.",
        f"Il habite au {rng.randint(1, 120)} rue de la Paix.",
        f"Lisez la page {rng.choice([1, 21, 31, 81])} du livre.",
        f"Le chapitre {rng.choice([1, 21, 31])} en parle.",
        f"Ça coûte {rng.randint(1, 999)},{rng.randint(10, 99)} €.",
        f"Il a payé {rng.choice([1, 21, 31, 81])} €.",
        f"Le colis pèse {rng.randint(1, 50)} kg.",
        f"Appelez le 01 {rng.randint(10, 99)} {rng.randint(10, 99)} {rng.randint(10, 99)} {rng.randint(10, 99)}.",
        f"Il est arrivé {rng.choice([1, 2, 3])}e.",
        f"Le score était de 1 à 0.",
        f"C'est 1 des meilleurs.",
        f"Il y a {rng.choice([21, 31, 41, 81, 201])} {pl}.",
    ]
    return rng.choice(templates)


def english(rng):
    return rng.choice([
        f"It costs {rng.randint(1, 9999)} €.",
        f"It costs €{rng.randint(1, 9999)}.",
        f"We sold {rng.randint(1, 99999)} units in {rng.randint(1950, 2030)}.",
        f"The meeting moved to {rng.randint(1, 12)}:{rng.randint(0, 59):02d} pm.",
        f"It weighs {rng.randint(1, 99)} kg.",
        f"Call 555-{rng.randint(1000, 9999)} now.",
        f"Prices rose {rng.randint(1, 99)}% in {rng.randint(1990, 2030)}.",
    ])


def mandarin(rng):
    a, b = rng.randint(1, 9), rng.randint(10, 99)
    return rng.choice([
        f"价格{rng.randint(1, 999)}€",
        f"大约{a}万-{b}万人参加。",
        f"人口{rng.randint(10**9, 10**11)}人",
        f"我们卖了{rng.randint(1, 99999)}件。",
        f"会议{rng.randint(0, 23)}:{rng.randint(0, 59):02d}开始。",
        f"请拨打138{rng.randint(10000000, 99999999)}。",
        f"气温降到-{rng.randint(1, 30)}℃。",
        f"增长了{a}-{b}%。",
        f"{rng.randint(1990, 2030)}年{rng.randint(1, 12)}月{rng.randint(1, 28)}日",
    ])


def japanese(rng):
    a, b = rng.randint(1, 9), rng.randint(10, 99)
    return rng.choice([
        f"価格{rng.randint(1, 999)}€",
        f"約{a}万-{b}万人が参加した。",
        f"人口{rng.randint(10**9, 10**11)}人",
        f"{rng.randint(1, 99999)}個を売りました。",
        f"会議は{rng.randint(0, 23)}:{rng.randint(0, 59):02d}に始まります。",
        f"気温は-{rng.randint(1, 30)}℃まで下がった。",
        f"{rng.randint(1990, 2030)}年{rng.randint(1, 12)}月{rng.randint(1, 28)}日",
    ])


def hindi(rng):
    return rng.choice([
        f"इसकी कीमत ₹{rng.randint(1, 9999)} है।",
        f"बैठक {rng.randint(1, 12)}:{rng.randint(0, 59):02d} बजे शुरू होगी।",
        f"हमने {rng.randint(1, 99999)} इकाइयाँ बेचीं।",
    ])


MAKERS = {"de": german, "es": spanish, "fr": french, "en": english, "zh": mandarin, "ja": japanese, "hi": hindi}
# The table tests of one language each; the others name the language in each row.
TABLE_FILES = {"GermanGrammarTest.cpp": "de", "SpanishGrammarTest.cpp": "es", "FrenchGrammarTest.cpp": "fr",
               "EnglishGrammarTest.cpp": "en", "HindiGrammarTest.cpp": "hi", "MandarinGrammarTest.cpp": "zh",
               "JapaneseGrammarTest.cpp": "ja"}
STRING = r'"((?:[^"\\]|\\.)*)"'


def unescape(text):
    return text.encode("latin-1", "backslashreplace").decode("unicode_escape").encode("latin-1").decode("utf-8")


def test_sentences(folder):
    for path in sorted(Path(folder).glob("*.cpp")):
        source = path.read_text(encoding="utf-8")
        for language, written in re.findall(r'\{"(de|es|fr|en|hi|zh|ja)",\s*' + STRING + r'\s*,', source):
            yield language, written
        if path.name in TABLE_FILES:
            for written in re.findall(r'\{' + STRING + r'\s*,\s*"', source):
                yield TABLE_FILES[path.name], written


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--per-language", type=int, default=3000)
    parser.add_argument("--seed", type=int, default=108)
    parser.add_argument("--tests", help="the library's tests folder, whose table sentences are added")
    args = parser.parse_args()
    rng = random.Random(args.seed)
    seen = set()
    out = []
    for language, make in MAKERS.items():
        count = args.per_language if language in ("de", "es", "fr") else args.per_language // 6
        for _ in range(count):
            sentence = make(rng)
            if (language, sentence) not in seen:
                seen.add((language, sentence))
                out.append((language, sentence))
    if args.tests:
        for language, written in test_sentences(args.tests):
            try:
                written = unescape(written)
            except UnicodeError:
                continue
            if "\t" not in written and "\n" not in written and (language, written) not in seen:
                seen.add((language, written))
                out.append((language, written))
    for language, sentence in out:
        sys.stdout.write(f"{language}\t{sentence}\n")


if __name__ == "__main__":
    main()
